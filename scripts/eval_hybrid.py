#!/usr/bin/env python3
"""Measures a hybrid judgement run end to end on PDFs whose text is known.

    eval_hybrid.py FIXTURES CLI [--mode hybrid|llm|local]

FIXTURES holds pdf/<producer>.pdf and truth.txt (one paragraph per line, the
text a reader sees), as tests/fixtures/producers does. Each PDF goes through
the command-line tool as a user runs it:

    extract PDF RAW; merge RAW MERGED; judge --mode MODE MERGED JUDGED;
    finalize --text JUDGED TEXT

The judge's endpoint is a fake Ollama server on a loopback port that answers
every question it gets perfectly, from the truth (the question's words and
their neighbours looked up in the letters of truth.txt). Printed per PDF:
the questions of the merged document, how many reached the server (and
their share), the local verdicts that the truth confirms (right/all; a wrong one is
listed), the run's exit status, and the word spaces of the final text
against the truth: places where two neighbouring letters of the truth stand
next to each other on one line of the final text, and the share of them
whose space (or its absence) is the truth's. Precision and recall of the
spaces are printed beside it.
"""

import difflib
import html
import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

BEFORE = re.compile(r'<em class="llm_gramma_before" data-prev="[^"]*" data-next="[^"]*">')
AFTER = re.compile(r'<em class="llm_gramma_after" data-prev="([^"]*)" data-next="([^"]*)"'
                   r' data-before="([^\s"]*) ([^\s"]*)" data-result="([^"]*)"(?: data-source="([^"]*)")?>')


def letters_with_spaces(paragraphs):
    """The letters of the paragraphs (whitespace removed) and for each letter
    whether a space stands before it; a paragraph start counts as None."""
    letters, space_before = [], []
    for p in paragraphs:
        gap = None
        for ch in p:
            if ch.isspace():
                if gap is not None:
                    gap = True
                continue
            letters.append(ch)
            space_before.append(gap)
            gap = False
    return "".join(letters), space_before


class Truth:
    def __init__(self, paragraphs):
        self.paragraphs = paragraphs
        self.letters, self.space_before = letters_with_spaces(paragraphs)

    def verdict(self, prev_w, w1, w2, next_w):
        """"spaced" or "nospaced" as the truth has it between w1 and w2, with
        as much context as finds the place; None where it is not found."""
        words = [html.unescape(w) for w in (prev_w, w1, w2, next_w)]
        for before, after in ((words[0] + words[1], words[2] + words[3]), (words[1], words[2] + words[3]),
                              (words[0] + words[1], words[2]), (words[1], words[2])):
            before = "".join(before.split())
            after = "".join(after.split())
            if not before or not after:
                continue
            needle = before + after
            seen = set()
            start = self.letters.find(needle)
            while start >= 0:
                gap = self.space_before[start + len(before)]
                seen.add(bool(gap))
                start = self.letters.find(needle, start + 1)
            if len(seen) == 1:
                return "spaced" if seen.pop() else "nospaced"
        return None


class PerfectServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.truth = None
        self.asked = 0
        self.unknown = 0
        self.requests = 0
        self.lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, body):
        data = json.dumps(body, ensure_ascii=False).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path.startswith("/api/tags"):
            self.reply({"models": [{"name": "perfect", "model": "perfect"}]})
        else:
            self.reply({"version": "0.0.0"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(length) or b"{}")
        prompt = body.get("prompt", "")
        mark = "[입력]\n"
        items = []
        if mark in prompt:
            try:
                items = json.loads(prompt[prompt.rfind(mark) + len(mark):])
            except ValueError:
                items = []
        server = self.server
        answers = []
        for item in items:
            verdict = server.truth.verdict(item.get("prev_w", ""), item.get("w1", ""), item.get("w2", ""),
                                           item.get("next_w", ""))
            with server.lock:
                server.asked += 1
                if verdict is None:
                    server.unknown += 1
            answers.append({"id": item.get("id"), "result": verdict or "spaced"})
        with server.lock:
            server.requests += 1
        self.reply({"model": "perfect", "response": json.dumps(answers, ensure_ascii=False), "done": True})


def score(truth_paragraphs, lines, wrong=None):
    """Word spaces of lines against the truth: (compared, right, true
    spaces, false spaces, missed spaces, aligned letters, truth letters).
    wrong, a list, gets the places whose space is wrong."""
    t_letters, t_space = letters_with_spaces(truth_paragraphs)
    o_letters, o_space = [], []
    o_line = []
    for n, line in enumerate(lines):
        gap = None
        for ch in line:
            if ch.isspace():
                if gap is not None:
                    gap = True
                continue
            o_letters.append(ch)
            o_space.append(gap)
            o_line.append(n)
            gap = False
    o_letters = "".join(o_letters)
    where = [None] * len(t_letters)
    matcher = difflib.SequenceMatcher(None, t_letters, o_letters, autojunk=False)
    for block in matcher.get_matching_blocks():
        for k in range(block.size):
            where[block.a + k] = block.b + k
    compared = right = true_sp = false_sp = missed = 0
    for i in range(1, len(t_letters)):
        a, b = where[i - 1], where[i]
        if a is None or b is None or b != a + 1 or t_space[i] is None or o_space[b] is None:
            continue
        if o_line[a] != o_line[b]:
            continue
        compared += 1
        truth_gap, out_gap = bool(t_space[i]), bool(o_space[b])
        if truth_gap != out_gap and wrong is not None:
            wrong.append("%s|%s (truth %s)" % (t_letters[max(0, i - 8):i], t_letters[i:i + 8],
                                               "spaced" if truth_gap else "nospaced"))
        right += truth_gap == out_gap
        true_sp += truth_gap and out_gap
        false_sp += out_gap and not truth_gap
        missed += truth_gap and not out_gap
    aligned = sum(1 for w in where if w is not None)
    return compared, right, true_sp, false_sp, missed, aligned, len(t_letters)


def main(argv):
    args = argv[1:]
    mode = "hybrid"
    if "--mode" in args:
        k = args.index("--mode")
        mode = args[k + 1]
        del args[k: k + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    fixtures, cli = args
    with open(os.path.join(fixtures, "truth.txt"), encoding="utf-8") as f:
        truth_paragraphs = [line.rstrip("\n") for line in f if line.strip()]
    pdfs = sorted(os.path.join(fixtures, "pdf", n) for n in os.listdir(os.path.join(fixtures, "pdf"))
                  if n.endswith(".pdf"))
    server = PerfectServer()
    server.truth = Truth(truth_paragraphs)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    config_dir = tempfile.mkdtemp(prefix="eval-hybrid-")
    with open(os.path.join(config_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"api_url": "http://127.0.0.1:%d/api/generate" % server.server_address[1],
                   "model_name": "perfect"}, f)

    print("%-24s %9s %6s %7s %6s %5s %9s %9s %9s %9s %s" % (
        "pdf", "questions", "to LLM", "share", "local", "exit", "places", "spaces", "precision", "recall",
        "letters"))
    total_q = total_llm = total_places = total_right = 0
    failed = False
    for pdf in pdfs:
        name = os.path.basename(pdf)[:-4]
        with tempfile.TemporaryDirectory() as tmp:
            raw, merged, judged, text = (os.path.join(tmp, n) for n in ("raw.xhtml", "merged.xhtml", "judged.xhtml",
                                                                         "final.txt"))
            base = [cli, "--config-dir", config_dir]
            steps = [("extract", [pdf, raw]), ("merge", [raw, merged]),
                     ("judge", ["--mode", mode, merged, judged]), ("finalize", ["--text", judged, text])]
            rc = {}
            for step, step_args in steps:
                run = subprocess.run(base + [step] + step_args, capture_output=True, text=True, timeout=600)
                rc[step] = run.returncode
                if run.returncode != 0:
                    print("  %s: %s exit %d: %s" % (name, step, run.returncode, run.stderr.strip()[-300:]))
                    if step != "judge":
                        break
            if rc.get("finalize") != 0:
                failed = True
                continue
            with open(merged, encoding="utf-8") as f:
                questions = len(BEFORE.findall(f.read()))
            with open(text, encoding="utf-8") as f:
                lines = f.read().split("\n")
            # The local verdicts against the truth.
            local = local_wrong = 0
            with open(judged, encoding="utf-8") as f:
                for prev_w, next_w, w1, w2, result, source in AFTER.findall(f.read()):
                    if source in ("", "llm"):
                        continue
                    local += 1
                    want = server.truth.verdict(prev_w, w1, w2, next_w)
                    if want is not None and want != result:
                        local_wrong += 1
                        print("  %s: local verdict %s (%s) for %s | %s, the truth is %s" % (
                            name, result, source, w1, w2, want))
        with server.lock:
            asked, server.asked = server.asked, 0
        wrong = []
        compared, right, true_sp, false_sp, missed, aligned, letters = score(truth_paragraphs, lines, wrong)
        for w in wrong[:10]:
            print("  %s: final text wrong at %s" % (name, w))
        precision = true_sp / (true_sp + false_sp) if true_sp + false_sp else 1.0
        recall = true_sp / (true_sp + missed) if true_sp + missed else 1.0
        print("%-24s %9d %6d %6.0f%% %6s %5d %9d %9.4f %9.4f %9.4f %d/%d" % (
            name, questions, asked, 100.0 * asked / questions if questions else 0.0,
            "%d/%d" % (local - local_wrong, local), rc["judge"], compared,
            right / compared if compared else 0.0, precision, recall, aligned, letters))
        total_q += questions
        total_llm += asked
        total_places += compared
        total_right += right
        failed = failed or rc["judge"] != 0
    print("%-24s %9d %6d %6.0f%% %6s %5s %9d %9.4f" % (
        "all", total_q, total_llm, 100.0 * total_llm / total_q if total_q else 0.0, "", "", total_places,
        total_right / total_places if total_places else 0.0))
    if server.unknown:
        print("%d questions the truth did not settle (answered \"spaced\")" % server.unknown)
    server.shutdown()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
