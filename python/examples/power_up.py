"""Power-up sequence of a supply: groups of channels switched on in order, each group waited for
until every channel is within tolerance of its voltage; then the supply is held and watched. On
Ctrl-C, or when any channel reports a failure, the groups are ramped down in the reverse order.

    python3 power_up.py --device sim:16:0-3 --group 0,1:5 --group 2,3:12 --hold 60

Exit status: 0 done (held, then ramped down), 1 a channel failed or did not reach its voltage,
2 no supply, 130 stopped with Ctrl-C. Every ending ramps the supply down.
"""

import argparse
import sys
import time

import telocontrol


def group_argument(text):
    """'0,1:5.0' -> ([0, 1], 5.0)"""
    channels, _, volts = text.partition(":")
    try:
        return [int(n) for n in channels.split(",")], float(volts)
    except ValueError:
        raise argparse.ArgumentTypeError("a group is CHANNELS:VOLTS, for example 0,1:5.0, not %r" % text)


def say(text):
    print(text, flush=True)


def ramp_down(supply, groups, timeout):
    """Switches the groups off, the last one first, each waited for until its channels are down."""
    for index in reversed(range(len(groups))):
        channels, _ = groups[index]
        say("off group %d: %s" % (index + 1, ",".join(map(str, channels))))
        for n in channels:
            try:
                supply.channel(n).off()
            except telocontrol.Error as error:
                say("  channel %d: %s" % (n, error))
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                readings = supply.measure(channels)
                if all(m.ok and not m.on and abs(m.sense_voltage) < 0.5 for m in readings):
                    break
                time.sleep(0.1)
            else:
                say("  group %d is not down after %g s" % (index + 1, timeout))
        except KeyboardInterrupt:
            # A second Ctrl-C: the other groups are switched off at once, without waiting.
            timeout = 0


def hold(supply, groups, seconds):
    """Watches every channel of the sequence; a failure ends the hold with Fault."""
    channels = [n for group, _ in groups for n in group]
    for m in supply.monitor(interval=0.5, duration=seconds, channels=channels):
        failures = [word for word in m.flags or [] if word not in ("output on", "voltage rising", "voltage falling")]
        if not m.ok or not m.on or failures:
            raise telocontrol.Fault("channel %d: %s" % (m.channel, ", ".join(failures) or
                                                       ("off" if m.ok else "no answer")), m)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--device", help="TELO_USB text of the supply (default: TELO_USB, else the one supply attached)")
    parser.add_argument("--group", type=group_argument, action="append", dest="groups",
                        help="CHANNELS:VOLTS, switched on in the order given (default 0,1:5 and 2,3:12)")
    parser.add_argument("--rate", type=int, default=20, help="ramp up and down in V/s (default 20)")
    parser.add_argument("--hold", type=float, default=10.0, help="seconds to hold the supply on (default 10)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds a group may take (default 60)")
    parser.add_argument("--max-current", type=float, help="each channel's current maximum in A (supervision)")
    args = parser.parse_args()
    groups = args.groups or [([0, 1], 5.0), ([2, 3], 12.0)]

    try:
        supply = telocontrol.Supply.open(args.device)
    except (telocontrol.Error, ValueError) as error:
        say("no supply: %s" % error)
        return 2
    status = 0
    with supply:
        try:
            for index, (channels, volts) in enumerate(groups):
                say("on group %d: %s at %g V" % (index + 1, ",".join(map(str, channels)), volts))
                for n in channels:
                    channel = supply.channel(n)
                    if args.max_current is not None:
                        channel.set("maxCurrent", args.max_current)
                    channel.set("rampUp", args.rate)
                    channel.set("rampDown", args.rate)
                    channel.set("unom", volts)
                    channel.on()
                for n in channels:
                    m = supply.channel(n).ramp_to(volts, timeout=args.timeout)
                    say("  channel %d at %.3f V" % (n, m.sense_voltage))
            say("holding for %g s" % args.hold)
            hold(supply, groups, args.hold)
        except KeyboardInterrupt:
            say("stopped: ramping down")
            status = 130
        except (telocontrol.Fault, telocontrol.Error, TimeoutError, ValueError) as error:
            say("failure: %s: ramping down" % error)
            status = 1
        ramp_down(supply, groups, args.timeout)
    say("done")
    return status


if __name__ == "__main__":
    sys.exit(main())
