"""Fan check of a crate: every fan of the fan tray is read and compared with the nominal speed;
a fan below the given share of it (or stopped) fails the check.

    python3 fan_check.py 127.0.0.1:16161 --min-share 0.8

The communities come from ZAXCONTROL_READ_COMMUNITY and ZAXCONTROL_WRITE_COMMUNITY, as for
zaxcontrol-cli. Exit status: 0 every fan turns, 1 a fan is too slow or gave no value, 2 the
crate does not answer.
"""

import argparse
import sys

import zaxcontrol


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("crate", help="HOST[:PORT] of the crate controller")
    parser.add_argument("--min-share", type=float, default=0.8,
                        help="least speed as a share of the nominal speed (default 0.8)")
    args = parser.parse_args()

    try:
        with zaxcontrol.Crate(args.crate) as crate:
            fans = crate.get("fanNumberOfFans.0").value
            nominal = crate.get("fanNominalSpeed.0").value
            speeds = [crate.get("fanSpeed.%d" % n) for n in range(1, fans + 1)]
    except zaxcontrol.NoAnswer as error:
        print("crate %s: %s" % (args.crate, error))
        return 2
    if nominal == 0:
        print("the fans are switched off (nominal speed 0)")
        return 1
    least = nominal * args.min_share
    failed = 0
    print("%d fans, nominal speed %d RPM, at least %d RPM" % (fans, nominal, least))
    for n, speed in enumerate(speeds, start=1):
        good = speed.ok and speed.value >= least
        failed += not good
        print("fan%d %s %s" % (n, speed.text if speed.ok else "(%s)" % speed.error, "ok" if good else "FAILED"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
