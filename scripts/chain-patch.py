#!/usr/bin/env python3
"""Writes a patch of N panners in a chain, each Left feeding the next Audio_In, fed by a clock:
the patch that shows how qxhost's time and memory grow with the patch's length.

    scripts/chain-patch.py N PANNER CLOCK > chain.json [--reverse] [--frames F] [--fan]

--reverse lists the modules last first, so that qxhost has to order them itself.
--fan puts the panners side by side instead, the clock feeding every one and every Pan streaming
a ramp: the load of `qxhost play`'s benchmark, in which no panner ever sleeps.
"""
import argparse
import json
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("count", type=int, help="panners in the chain")
    parser.add_argument("panner", help="the panner's plug-in file")
    parser.add_argument("clock", help="the clock's plug-in file")
    parser.add_argument("--reverse", action="store_true", help="list the modules last first")
    parser.add_argument("--frames", type=int, default=48000, help="length (default 48000)")
    parser.add_argument("--fan", action="store_true",
                        help="the clock feeds every panner, every Pan streams a ramp")
    arguments = parser.parse_args()

    modules = [{"name": "clock", "file": arguments.clock}]
    modules += [{"name": f"p{i}", "file": arguments.panner} for i in range(arguments.count)]
    streams = []
    if arguments.fan:
        connections = [{"from": "clock.Clock", "to": f"p{i}.Audio_In"}
                       for i in range(arguments.count)]
        streams = [f"p{i}.Pan=ramp:-0.5:0.5" for i in range(arguments.count)]
        channels = [f"p{arguments.count - 1}.Left", f"p{arguments.count - 1}.Right"]
    else:
        connections = [{"from": "clock.Clock", "to": "p0.Audio_In"}]
        connections += [{"from": f"p{i - 1}.Left", "to": f"p{i}.Audio_In"}
                        for i in range(1, arguments.count)]
        channels = [f"p{arguments.count - 1}.Left"]
    if arguments.reverse:
        modules.reverse()
    patch = {
        "rate": 48000,
        "block": 64,
        "frames": arguments.frames,
        "modules": modules,
        "connections": connections,
        "set": ["clock.Freq=0.2"],
        "channels": channels,
    }
    if streams:
        patch["stream"] = streams
    json.dump(patch, sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
