// SPDX-License-Identifier: MIT
// `kreader demo`: an embedded simulated reader on a pseudo-terminal, opened through the library
// like a real one, and the registered steps run against it; each step shows the exports it calls.
#include <algorithm>
#include <cstdio>

#include "kreader.h"
#include "tool.h"
#include "transport.h"

namespace kr::tool {

// Runs the library against a simulated reader behind a pseudo-terminal. Demo opens the terminal's
// path through the library, sorts the registered steps and runs each one between Begin and End of
// a shared DemoContext. Steps report through Call and Value, which judge the result and pass it to
// Record; one unexpected result fails the step. DemoCards keeps simulated cards in the reader's
// field for as long as it lives.
DemoCards::DemoCards(sim::Reader& reader, const char* kind, const char* options, int searchMode)
    : reader_(reader) {
    Add(kind, options);
    if (searchMode >= 0) {
        KR_AntennaStatus(0, 1);
        KR_SearchCardMode(0, searchMode);
    }
}

DemoCards::~DemoCards() {
    // The field is changed under the reader's mutex. Only cards this object added are erased,
    // matched by pointer, so others stay; pointers that Add returned are invalid afterwards.
    std::lock_guard<std::recursive_mutex> g(reader_.mutex());
    auto& f = reader_.field();
    f.erase(std::remove_if(f.begin(), f.end(),
                           [&](const auto& c) {
                               return std::find(cards_.begin(), cards_.end(), c.get()) !=
                                      cards_.end();
                           }),
            f.end());
}

sim::Card* DemoCards::Add(const char* kind, const char* options) {
    auto card = sim::MakeCard(kind, options);
    // Taken before the move, which leaves card empty. A null card sets ok_ to false and adds
    // nothing.
    sim::Card* placed = card.get();
    if (!card) {
        ok_ = false;
        return nullptr;
    }
    cards_.push_back(placed);
    reader_.AddCard(std::move(card));
    return placed;
}

void DemoContext::Begin(const char* title) {
    failed_ = false;
    step_ = Json::Object().Set("title", title).Set("ok", true).Set("calls", Json::Array());
    if (!json_) std::printf("== %s\n", title);
}

void DemoContext::Record(const std::string& call, int result, const std::string& shown,
                         const std::string& detail, bool ok) {
    // Stays set until the next Begin, so a later good call cannot hide a failure.
    if (!ok) failed_ = true;
    if (json_) {
        Json c = Json::Object().Set("call", call).Set("result", result);
        if (!detail.empty()) c.Set("detail", detail);
        if (!ok) c.Set("ok", false);
        step_.Member("calls").Push(c);
        return;
    }
    std::printf("   %s -> %s%s%s%s\n", call.c_str(), shown.c_str(), detail.empty() ? "" : ", ",
                detail.c_str(), ok ? "" : "  (unexpected)");
}

int DemoContext::Call(const std::string& call, int result, const std::string& detail, int expect) {
    const bool ok = expect == kAny || result == expect;
    // An unexpected result is explained by Why, except 1, which keeps the caller's detail.
    Record(call, result, std::to_string(result), ok || result == 1 ? detail : Why(result), ok);
    return result;
}

int DemoContext::Value(const std::string& call, int result, int digits, int expect) {
    char shown[32];
    // digits is the minimum width: 0x105 with 4 prints as 0x0105.
    std::snprintf(shown, sizeof shown, "0x%0*X", digits, static_cast<unsigned>(result));
    // Unlike in Call, kAny accepts only results from 0 up; negative ones are failures and are
    // shown in decimal.
    const bool ok = (expect == kAny && result >= 0) || result == expect;
    Record(call, result, result >= 0 ? shown : std::to_string(result), ok ? "" : Why(result), ok);
    return result;
}

void DemoContext::Note(const std::string& text) {
    if (json_) {
        Json& notes = step_.Member("notes");
        // The array is made with the first note, so a step without notes has no list.
        if (notes.kind() == Json::Kind::Null) notes = Json::Array();
        notes.Push(text);
    } else {
        std::printf("   (%s)\n", text.c_str());
    }
}

bool DemoContext::End(bool stepOk) {
    // Needs both the step's own verdict and no unexpected call.
    const bool ok = stepOk && !failed_;
    if (json_) {
        step_.Set("ok", ok);
        steps_.Push(step_);
    } else if (!ok) {
        std::printf("   FAILED\n");
    }
    return ok;
}

namespace {

int Demo(Context& c) {
    Args a(c);
    if (!a.Done()) return a.Refuse();
    sim::Reader reader(0x0000);
    sim::PtyTransport pty(reader);
    if (!pty.Start()) return Error("demo: cannot create a pseudo-terminal");
    const std::string path = pty.SlavePath();
    const int opened = KR_ComInitialByName(path.c_str(), 19200);
    if (opened != 1) return Error("demo: " + Why(opened));
    if (!c.json) {
        std::printf(
            "simulated reader on %s\n   KR_ComInitialByName -> 1\n   KR_GetDLLVersion -> %d\n",
            path.c_str(), KR_GetDLLVersion());
    }
    std::vector<DemoStep> steps = DemoSteps();
    // A stable sort keeps steps of equal order in the sequence DemoSteps gave.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const DemoStep& x, const DemoStep& y) { return x.order < y.order; });
    int failed = 0;
    DemoContext dc{reader, 0, c.json};
    for (const DemoStep& s : steps) {
        dc.Begin(s.title);
        // A step returns 0 for success. A failed one is counted and the rest still run.
        if (!dc.End(s.run(dc) == 0)) ++failed;
    }
    // The library closes its port while the simulated side is still there.
    KR_ComFree();
    pty.Stop();
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", failed == 0)
                 .Set("device", path)
                 .Set("library", KR_GetDLLVersion())
                 .Set("steps", dc.steps()));
    }
    // With JSON the full report has already been emitted, so a failed run gives both the report
    // and the error.
    if (failed) return Error("demo: " + std::to_string(failed) + " step(s) failed");
    if (!c.json) std::printf("demo finished\n");
    return kExitOk;
}

// Returns 0 whatever the calls give: a reader ID other than 0 or a negative version fails the step
// through Record.
int Identity(DemoContext& d) {
    d.Call("KR_GetReaderID", KR_GetReaderID(d.readerId), "", 0);
    d.Value("KR_GetReaderVersion", KR_GetReaderVersion(d.readerId), 4);
    return 0;
}

const CommandRegistrar kDemo({"demo", "",
                              "a tour of the library against an embedded simulated reader", false,
                              Demo});
const DemoRegistrar kIdentity({10, "reader identity", Identity});

}  // namespace
}  // namespace kr::tool
