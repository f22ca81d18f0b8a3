// xhtmlprep-fake-llm: the tests' fake LLM endpoint as a program of its own,
// for comparing whole command-line runs (the Windows build under Wine
// against the Linux build). Prints its port, then answers until its
// standard input closes. Verdicts depend on the question's id only (even:
// "nospaced", odd: "spaced"), so the same questions get the same answers
// in every run.
#include "FakeLlmServer.h"

#include <cstdio>
#include <iostream>
#include <string>

int main()
{
    xp::test::FakeLlmServer server;
    server.set_verdict_rule([](const xp::test::FakeLlmServer::Json& item) {
        const int id = item.value("id", 0);
        return xp::test::FakeLlmServer::Json(id % 2 == 0 ? "nospaced" : "spaced");
    });
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
