#!/usr/bin/env python3
"""Scrapes a monitor's metrics endpoint as a lab's monitoring system would, parses the text with
the Prometheus client library's own parser, and checks what a scraper relies on: the metric
names and labels, and that bad requests get an error status while the endpoint goes on serving.

    scrape_metrics.py URL telo|zax

Prints one line per sample ("name{label=value,...} value", labels sorted) and exits 0, or
prints what is wrong on standard error and exits 1."""

import socket
import sys
import urllib.error
import urllib.parse
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

EXPECTED = {
    "telo": {
        "telo_up": {"supply"},
        "telo_channel_voltage_volts": {"supply", "channel", "kind"},
        "telo_channel_current_amperes": {"supply", "channel"},
        "telo_channel_temperature_celsius": {"supply", "channel"},
        "telo_channel_on": {"supply", "channel"},
        "telo_channel_status": {"supply", "channel"},
        "telo_channel_up": {"supply", "channel"},
        "telo_channel_voltage_set_volts": {"supply", "channel"},
        "telo_channel_current_limit_amperes": {"supply", "channel"},
        "telo_channel_temperature_limit_celsius": {"supply", "channel"},
        "telo_channel_info": {"supply", "channel", "firmware", "version"},
        "telo_poll_rounds_total": {"supply"},
        "telo_poll_rounds_overrun_total": {"supply"},
        "telo_poll_round_duration_seconds_bucket": {"supply", "le"},
        "telo_poll_round_duration_seconds_count": {"supply"},
        "telo_poll_round_duration_seconds_sum": {"supply"},
        "telo_exchanges_failed_total": {"supply", "kind"},
    },
    "zax": {
        "zax_up": {"crate"},
        "zax_info": {"crate", "description"},
        "zax_output_voltage_volts": {"crate", "output", "kind"},
        "zax_output_on": {"crate", "output"},
        "zax_output_status": {"crate", "output"},
        "zax_output_failed": {"crate", "output"},
        "zax_output_voltage_set_volts": {"crate", "output"},
        "zax_output_voltage_limit_volts": {"crate", "output", "limit"},
        "zax_fan_speed_rpm": {"crate", "fan"},
        "zax_fan_nominal_speed_rpm": {"crate"},
        "zax_sensor_temperature_celsius": {"crate", "sensor"},
        "zax_sensor_temperature_threshold_celsius": {"crate", "sensor", "level"},
        "zax_poll_rounds_total": {"crate"},
        "zax_poll_rounds_overrun_total": {"crate"},
        "zax_poll_round_duration_seconds_bucket": {"crate", "le"},
        "zax_requests_failed_total": {"crate", "kind"},
    },
}


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def status_of(url, method="GET", body=None):
    request = urllib.request.Request(url, method=method, data=body)
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, response.read().decode("utf-8")
    except urllib.error.HTTPError as error:
        return error.code, ""


def raw_request(host, port, data, timeout=10):
    """Sends bytes as they are and returns the status line of the answer ("" when the server
    closed the connection without one or kept silent for `timeout` seconds)."""
    with socket.create_connection((host, port), timeout=timeout) as connection:
        try:
            connection.sendall(data)
        except ConnectionError:
            pass  # the server may close before it has read everything
        answer = b""
        while b"\r\n" not in answer:
            try:
                chunk = connection.recv(4096)
            except (ConnectionError, TimeoutError):
                break
            if not chunk:
                break
            answer += chunk
    return answer.split(b"\r\n", 1)[0].decode("latin-1")


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in EXPECTED:
        fail(__doc__)
    url, program = sys.argv[1], sys.argv[2]
    parts = urllib.parse.urlsplit(url)

    status, text = status_of(url)
    if status != 200:
        fail(f"GET {url}: status {status}")
    samples = {}
    lines = []
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            samples.setdefault(sample.name, []).append(sample)
            labels = ",".join(f"{k}={v}" for k, v in sorted(sample.labels.items()))
            lines.append(f"{sample.name}{{{labels}}} {sample.value:g}")
    for name, labels in EXPECTED[program].items():
        if name not in samples:
            fail(f"no samples of {name} in:\n{text}")
        for sample in samples[name]:
            if set(sample.labels) != labels:
                fail(f"{name} has the labels {sorted(sample.labels)}, not {sorted(labels)}")

    # Requests a scraper never sends get an error status, and the endpoint keeps serving.
    checks = [
        (status_of(url, "POST", b"x=1")[0], 405, "POST"),
        (status_of(urllib.parse.urlunsplit(parts._replace(path="/other")))[0], 404, "another path"),
    ]
    for got, wanted, what in checks:
        if got != wanted:
            fail(f"{what}: status {got}, not {wanted}")
    # Malformed requests: those the protocol can answer get their error status; a line that is
    # no request at all may be closed, or left to the server's idle time-out. The endpoint must
    # serve afterwards either way.
    host_line = f"Host: {parts.hostname}\r\n".encode()
    malformed = [
        (b"GET /metrics HTTP/1.1\r\nHost\r\n\r\n", "HTTP/1.1 400"),
        (b"GET /metrics HTTP/9.9\r\n" + host_line + b"\r\n", "HTTP/1.1 505"),
        (b"BREW /metrics HTTP/1.1\r\n" + host_line + b"\r\n", "HTTP/1.1 405"),
        (b"GET /metrics HTTP/1.1\r\n" + host_line + b"X: " + b"a" * 100000 + b"\r\n\r\n", "HTTP/1.1 4"),
        (b"GARBAGE\r\n\r\n", None),
        (b"\x00\xff\xfe\r\n\r\n", None),
    ]
    for request, wanted in malformed:
        line = raw_request(parts.hostname, parts.port, request, 10 if wanted else 2)
        good = line.startswith(wanted) if wanted else line == "" or line.startswith("HTTP/1.1 4")
        if not good:
            fail(f"{request[:40]!r}: answered {line!r}, not {wanted or 'an error status or nothing'}")
    status, _ = status_of(url)
    if status != 200:
        fail(f"after the bad requests: status {status}")

    print("\n".join(lines))


if __name__ == "__main__":
    main()
