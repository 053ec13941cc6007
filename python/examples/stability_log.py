"""Stability log of a supply: the channels are polled in rounds and every record is kept; with
pandas the records become a DataFrame (one row per channel and round, the columns of
telocontrol-cli monitor's JSON lines), without it a list of dicts. A summary per channel follows.

    python3 stability_log.py --device sim:16:0-3 --interval 1 --count 60 --csv log.csv
"""

import argparse
import statistics
import sys

import telocontrol


def summary_rows(records):
    """(channel, rounds, answered, mean, stdev, min, max) of the sense voltage, per channel."""
    by_channel = {}
    for record in records:
        by_channel.setdefault(record["channel"], []).append(record)
    rows = []
    for channel, items in sorted(by_channel.items()):
        volts = [r["sense_voltage_V"] for r in items if r["state"] == "ok"]
        spread = statistics.stdev(volts) if len(volts) > 1 else 0.0
        rows.append((channel, len(items), len(volts), statistics.fmean(volts) if volts else float("nan"), spread,
                     min(volts, default=float("nan")), max(volts, default=float("nan"))))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--device", help="TELO_USB text of the supply (default: TELO_USB, else the one supply attached)")
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between rounds (default 1)")
    parser.add_argument("--count", type=int, default=10, help="rounds (default 10)")
    parser.add_argument("--channels", help="channels such as 0,1,5 (default every present one)")
    parser.add_argument("--csv", help="also write the records to this CSV file")
    args = parser.parse_args()
    channels = [int(n) for n in args.channels.split(",")] if args.channels else None

    records = []
    with telocontrol.Supply.open(args.device) as supply:
        try:
            for record in supply.monitor(interval=args.interval, count=args.count, channels=channels):
                records.append(record)
        except KeyboardInterrupt:
            print("stopped after %d records" % len(records))
    if args.csv:
        with open(args.csv, "w", encoding="utf-8") as out:
            out.write(telocontrol.Measurement.csv_header())
            out.writelines(r.csv() for r in records)

    rows = [r.as_dict() for r in records]
    try:
        import pandas
    except ImportError:
        pandas = None
    if pandas is not None:
        frame = pandas.DataFrame(rows)
        frame["time"] = pandas.to_datetime(frame["time"])
        answered = frame[frame["state"] == "ok"]
        table = answered.groupby("channel")["sense_voltage_V"].agg(["count", "mean", "std", "min", "max"])
        print("DataFrame of %d records" % len(frame))
        print(table.to_string())
    else:
        print("%d records (pandas is not installed: a list of dicts)" % len(rows))
        print("channel rounds answered mean_V stdev_V min_V max_V")
        for row in summary_rows(rows):
            print("%d %d %d %.6f %.6f %.6f %.6f" % row)
    return 0 if all(r["state"] == "ok" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
