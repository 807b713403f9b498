// The network configuration tool: one command per run, as root.
#include "Oskenet.h"

int main(int argc, char** argv) { return Oskenet::Main(argc, argv); }
