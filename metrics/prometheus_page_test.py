"""The Prometheus page of metrics/prometheus_page.cpp parses with the text
parser of the Debian package python3-prometheus-client, and every name is
the sanitised form of the registered one (a name with nothing to change is
kept as it is)."""
import subprocess
import sys

from prometheus_client.parser import text_string_to_metric_families


def main(binary):
    page = subprocess.run([binary], check=True, capture_output=True, text=True).stdout
    # Family name -> (type, sample values); the parser itself renames a
    # counter's samples, so families are compared.
    families = {
        f.name: (f.type, [s.value for s in f.samples])
        for f in text_string_to_metric_families(page)
    }
    want = {
        "a_b": ("gauge", [3]),
        "c_d": ("gauge", [4]),
        "_1x_count": ("counter", [1]),
        "_1x": ("summary", [5e6] * 6),
        "e_f_count": ("counter", [1]),
        "e_f": ("summary", [2e6] * 3),
        "chain_head:block_2": ("gauge", [6]),
    }
    failed = False
    if families != want:
        print(f"got  {families}\nwant {want}")
        failed = True
    if failed:
        print(page)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
