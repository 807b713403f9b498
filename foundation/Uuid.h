#pragma once
// Random version-4 UUID texts, used as names of uploads.

#include <string>

namespace Tarvik::uuid {

// 36 characters "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" of lower-case hex
// digits, y one of 8, 9, a, b. Safe to call from several threads.
std::string generate_uuid_v4();

} // namespace Tarvik::uuid

// Code outside the Tarvik namespace names this helper without the prefix.
namespace uuid = Tarvik::uuid;
