#!/usr/bin/env python3
"""Measures the local judge end to end through the command-line tool.

    eval_local_judge.py CORPUS CLI [--jobs N] [--dump FILE]

CORPUS is a spacing corpus made by make-spacing-corpus.sh
(<habit>/<size>/<name>_raw.xhtml beside <name>.truth.jsonl). Every raw document
is merged (`CLI merge RAW MERGED`) and judged (`CLI judge --mode local MERGED
JUDGED`) with a configuration of its own whose endpoint is a loopback port
this script listens on: a run in local mode must not connect there, and any
connection that arrives is counted and reported as a fault. The markers of
the judged document (after-markers with a verdict, before-markers left open)
are aligned in order with the truth entries as the benchmark aligns them,
and coverage (share answered) and precision (share right) are printed per
habit and size, pooled, and per source (document, dictionary, rule).

--dump FILE writes one tab-separated line per marker: habit, size, name,
prev, w1, w2, next, truth, source (or -), right/wrong (or -).
Exit status: 0 when every document ran and no connection arrived, 1 otherwise.
"""

import concurrent.futures
import html
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading

MARKER = re.compile(
    r'<em class="llm_gramma_before" data-prev="(?P<bp>[^"]*)" data-next="(?P<bn>[^"]*)">'
    r'(?P<bw1>[^\s<]*) (?P<bw2>[^\s<]*)</em>'
    r'|<em class="llm_gramma_after" data-prev="(?P<ap>[^"]*)" data-next="(?P<an>[^"]*)"'
    r' data-before="(?P<aw1>[^\s"]*) (?P<aw2>[^\s"]*)" data-result="(?P<result>[^"]*)"'
    r'(?: data-source="(?P<source>[^"]*)")?>')


class Listener:
    """A loopback port that counts the connections it gets and closes them."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.count += 1
            conn.close()

    def connections(self):
        with self.lock:
            return self.count


class Tally:
    def __init__(self):
        self.questions = self.answered = self.right = 0

    def add(self, answered, right):
        self.questions += 1
        self.answered += answered
        self.right += answered and right

    def coverage(self):
        return self.answered / self.questions if self.questions else 0.0

    def precision(self):
        return self.right / self.answered if self.answered else 0.0


def judge_one(raw, cli, config_dir):
    """Merges and judges raw; returns (markers, error). A marker is
    (prev, w1, w2, next, verdict or None, source or None)."""
    with tempfile.TemporaryDirectory() as tmp:
        merged = os.path.join(tmp, "merged.xhtml")
        judged = os.path.join(tmp, "judged.xhtml")
        run = subprocess.run([cli, "--config-dir", config_dir, "merge", raw, merged],
                             capture_output=True, text=True)
        if run.returncode != 0:
            return None, "merge exit %d: %s" % (run.returncode, run.stderr.strip())
        run = subprocess.run([cli, "--config-dir", config_dir, "judge", "--mode", "local", merged, judged],
                             capture_output=True, text=True)
        if run.returncode != 0:
            return None, "judge exit %d: %s" % (run.returncode, run.stderr.strip())
        with open(judged, encoding="utf-8") as f:
            text = f.read()
    markers = []
    for m in MARKER.finditer(text):
        if m.group("bw1") is not None:
            markers.append((m.group("bp"), m.group("bw1"), m.group("bw2"), m.group("bn"), None, None))
        else:
            markers.append((m.group("ap"), m.group("aw1"), m.group("aw2"), m.group("an"),
                            m.group("result"), m.group("source")))
    return markers, None


def main(argv):
    args = argv[1:]
    jobs, dump_path = 4, None
    rest = []
    i = 0
    while i < len(args):
        if args[i] == "--jobs" and i + 1 < len(args):
            jobs = int(args[i + 1])
            i += 2
        elif args[i] == "--dump" and i + 1 < len(args):
            dump_path = args[i + 1]
            i += 2
        else:
            rest.append(args[i])
            i += 1
    if len(rest) != 2:
        sys.exit(__doc__)
    corpus, cli = rest
    raws = sorted(os.path.join(d, n) for d, _, names in os.walk(corpus)
                  for n in names if n.endswith("_raw.xhtml"))
    if not raws:
        sys.exit("no *_raw.xhtml under " + corpus)

    listener = Listener()
    # The counter itself is checked once, so that "no connection" means one.
    probe = socket.create_connection(("127.0.0.1", listener.port))
    probe.close()
    for _ in range(100):
        if listener.connections() == 1:
            break
        threading.Event().wait(0.01)
    if listener.connections() != 1:
        sys.exit("the listener did not count a test connection")
    listener.count = 0

    config_dir = tempfile.mkdtemp(prefix="eval-local-judge-")
    with open(os.path.join(config_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"api_url": "http://127.0.0.1:%d/api/generate" % listener.port,
                   "model_name": "must-not-be-asked"}, f)

    groups, sources = {}, {}
    errors, unaligned, documents = [], 0, 0
    dump = open(dump_path, "w", encoding="utf-8") if dump_path else None
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = pool.map(lambda r: (r, judge_one(r, cli, config_dir)), raws)
        for raw, (markers, error) in results:
            if error:
                errors.append("%s: %s" % (raw, error))
                continue
            documents += 1
            folder = os.path.dirname(raw)
            size = os.path.basename(folder)
            habit = os.path.basename(os.path.dirname(folder))
            name = os.path.basename(raw)[: -len("_raw.xhtml")]
            with open(raw[: -len("_raw.xhtml")] + ".truth.jsonl", encoding="utf-8") as f:
                truth = [json.loads(line) for line in f if line.strip()]
            t = 0
            for prev, w1, w2, nxt, verdict, source in markers:
                k = t
                while k < len(truth) and (truth[k]["w1"] != w1 or truth[k]["w2"] != w2):
                    k += 1
                if k == len(truth):
                    unaligned += 1
                    continue
                t = k + 1
                answer = truth[k]["answer"]
                answered = verdict is not None
                right = answered and verdict == answer
                for g in ("%s/%s" % (habit, size), "all/" + habit, "all"):
                    groups.setdefault(g, Tally()).add(answered, right)
                if answered:
                    for g in ("%s/%s %s" % (habit, size, source or "?"), "all %s" % (source or "?")):
                        sources.setdefault(g, Tally()).add(True, right)
                if dump:
                    dump.write("\t".join([habit, size, name, prev, w1, w2, nxt, answer,
                                          (source or "-") if answered else "-",
                                          ("right" if right else "wrong") if answered else "-"]) + "\n")
    if dump:
        dump.close()

    print("%s: %d documents judged with %s judge --mode local, %d markers without truth, "
          "%d connections to the endpoint" % (corpus, documents, cli, unaligned, listener.connections()))
    print("  %-34s %9s %9s %9s" % ("group", "questions", "coverage", "precision"))
    for g in sorted(groups):
        t = groups[g]
        print("  %-34s %9d %8.1f%% %9.4f" % (g, t.questions, 100 * t.coverage(), t.precision()))
    print("  %-34s %9s %9s %9s" % ("source (share of the group)", "answered", "right", "precision"))
    for g in sorted(sources):
        t = sources[g]
        print("  %-34s %9d %9d %9.4f" % (g, t.answered, t.right, t.precision()))
    for e in errors[:10]:
        print("FAIL " + e)
    if listener.connections():
        print("FAIL %d connections reached the endpoint in local mode" % listener.connections())
    return 1 if errors or listener.connections() else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
