// SPDX-License-Identifier: MIT
// kreader-fleet-sim: many simulated TCP readers in one process, each with a field of its own, for
// the gateway's benchmark. Reader i listens on 127.0.B.C (i counted from --first, 256 addresses
// to a B) on a free port. It prints one JSON line {"readers": ["HOST:PORT", ...]} once all listen,
// then takes one command a line on standard input:
//
//   insert I KIND[:OPTIONS]   a card into reader I's field -> "ok I TIME_NS" (the wall clock, in
//                             nanoseconds, when the card was placed)
//   remove I                  every card out of reader I's field -> "ok I TIME_NS"
//
// and ends at the end of its input.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "reader.h"
#include "transport.h"

namespace {

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    int count = 10, first = 256;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--readers")
            count = std::atoi(argv[i + 1]);
        else if (a == "--first")
            first = std::atoi(argv[i + 1]);
    }
    if (count < 1 || count > 20000 || first < 1) {
        std::fprintf(stderr, "usage: kreader-fleet-sim [--readers N] [--first K]\n");
        return 2;
    }
    std::vector<std::unique_ptr<kr::sim::Reader>> readers;
    std::vector<std::unique_ptr<kr::sim::TcpTransport>> links;
    std::string list;
    for (int i = 0; i < count; ++i) {
        const int n = first + i;
        const std::string host =
            "127.0." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
        readers.push_back(std::make_unique<kr::sim::Reader>());
        readers.back()->AnswerAnyAddress(true);
        links.push_back(std::make_unique<kr::sim::TcpTransport>(*readers.back()));
        if (!links.back()->Start(host, 0)) {
            std::fprintf(stderr, "kreader-fleet-sim: cannot listen on %s\n", host.c_str());
            return 1;
        }
        list += (i ? ",\"" : "\"") + host + ":" + std::to_string(links.back()->Port()) + "\"";
    }
    std::printf("{\"readers\": [%s]}\n", list.c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb, card;
        size_t i = 0;
        in >> verb >> i >> card;
        if (i >= readers.size()) {
            std::printf("error: no reader %zu\n", i);
        } else if (verb == "insert") {
            const size_t colon = card.find(':');
            auto c = kr::sim::MakeCard(card.substr(0, colon),
                                       colon == std::string::npos ? "" : card.substr(colon + 1));
            if (!c) {
                std::printf("error: %s\n", kr::sim::CardError().c_str());
            } else {
                readers[i]->AddCard(std::move(c));
                std::printf("ok %zu %lld\n", i, NowNs());
            }
        } else if (verb == "remove") {
            readers[i]->RemoveCards();
            std::printf("ok %zu %lld\n", i, NowNs());
        } else {
            std::printf("error: unknown command\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
