"""Writes the test drawings of the path commands with ezdxf into a folder.

Usage: make_drawings.py FOLDER
"""
import sys

import ezdxf


def mixed(version):
    doc = ezdxf.new(version)
    doc.layers.add("CUTLINE")
    doc.layers.add("ARCS")
    msp = doc.modelspace()
    msp.add_line((0, 0, 0), (10, 0, 0), dxfattribs={"layer": "CUTLINE"})
    msp.add_circle((50, 50, 0), 5, dxfattribs={"layer": "ARCS"})
    msp.add_arc((0, 50, 0), 10, 0, 90, dxfattribs={"layer": "ARCS"})
    msp.add_point((5, 5, 1))
    return doc, msp


def main(folder):
    doc, msp = mixed("R2000")
    lw = msp.add_lwpolyline([(100, 0, 0), (110, 0, 1), (110, 10, 0), (100, 10, 0)], format="xyb",
                            dxfattribs={"layer": "CUTLINE"})
    lw.closed = True
    doc.saveas(f"{folder}/r2000_mix.dxf")
    with open(f"{folder}/r2000_mix.dxf", "rb") as src, open(f"{folder}/r2000_mix_crlf.dxf", "wb") as dst:
        dst.write(src.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))

    doc, msp = mixed("R12")
    pl = msp.add_polyline2d([(200, 0), (210, 0), (210, 10)], dxfattribs={"layer": "CUTLINE"})
    pl.vertices[0].dxf.bulge = -1
    pl.close(True)
    doc.saveas(f"{folder}/r12_mix.dxf")

    doc = ezdxf.new("R2000")
    doc.modelspace().add_spline([(0, 0), (10, 10), (20, 0), (30, 10)])
    doc.saveas(f"{folder}/spline.dxf")

    doc = ezdxf.new("R2000")
    doc.modelspace().add_ellipse((0, 0), major_axis=(10, 0), ratio=0.5)
    doc.saveas(f"{folder}/ellipse.dxf")

    # Lines that touch end to start, and two that share their start points.
    doc = ezdxf.new("R2000")
    msp = doc.modelspace()
    msp.add_line((0, 0), (10, 0))
    msp.add_line((10, 0), (10, 10))
    msp.add_line((100, 0), (110, 0))
    msp.add_line((100, 0), (100, 10))
    doc.saveas(f"{folder}/touching.dxf")


if __name__ == "__main__":
    main(sys.argv[1])
