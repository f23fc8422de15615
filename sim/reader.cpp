// SPDX-License-Identifier: MIT
#include "reader.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace kr::sim {
namespace {

// The map is a function-local static, so it is built on first use. Registrars in other source
// files run in no fixed order and may get here before this file's own statics exist.
std::map<uint8_t, Handler>& Handlers() {
    static std::map<uint8_t, Handler> h;
    return h;
}

struct CardEntry {
    std::string help;
    CardFactory factory;
};
std::map<std::string, CardEntry>& Cards() {
    static std::map<std::string, CardEntry> c;
    return c;
}

// What a reader answers to a command it does not know.
constexpr uint8_t kStatusUnknownCommand = 0x01;
constexpr size_t kLogLimit = 10000;

}  // namespace

CommandRegistrar::CommandRegistrar(uint8_t command, Handler handler) {
    // A second registration of the same command replaces the first.
    Handlers()[command] = std::move(handler);
}

CardRegistrar::CardRegistrar(const std::string& kind, const std::string& help,
                             CardFactory factory) {
    Cards()[kind] = CardEntry{help, std::move(factory)};
}

// One text per thread, so card creation on one thread does not disturb the reason another is about
// to read.
std::string& CardErrorText() {
    thread_local std::string text;
    return text;
}

const std::string& CardError() { return CardErrorText(); }

void RefuseCardOption(const std::string& why) {
    // A later, more general refusal must not hide the first reason, so it is dropped when a text
    // is already there.
    if (CardErrorText().empty()) CardErrorText() = why;
}

std::unique_ptr<Card> MakeCard(const std::string& kind, const std::string& options) {
    CardErrorText().clear();
    auto it = Cards().find(kind);
    if (it == Cards().end()) {
        CardErrorText() = "unknown card kind '" + kind + "'";
        return nullptr;
    }
    // "edge" or "edge=N", an option of every kind, puts the card at the edge of the field.
    std::string rest;
    int edge = 1;
    size_t start = 0;
    while (start <= options.size() && !options.empty()) {
        const size_t comma = std::min(options.find(',', start), options.size());
        const std::string item = options.substr(start, comma - start);
        if (item == "edge") {
            edge = 3;
        } else if (item.rfind("edge=", 0) == 0) {
            char* end = nullptr;
            const long n = std::strtol(item.c_str() + 5, &end, 10);
            if (item.size() == 5 || *end || n < 1 || n > 1000) {
                RefuseCardOption("option " + item + " needs a number from 1 to 1000");
                return nullptr;
            }
            edge = static_cast<int>(n);
        } else if (!item.empty()) {
            rest += (rest.empty() ? "" : ",") + item;
        }
        start = comma + 1;
    }
    auto card = it->second.factory(rest);
    if (!card) {
        RefuseCardOption("options '" + options + "' refused");
        return nullptr;
    }
    card->edgeEvery = edge;
    return card;
}

std::vector<std::string> CardKinds() {
    std::vector<std::string> out;
    for (const auto& [kind, e] : Cards()) out.push_back(kind + "  " + e.help);
    return out;
}

namespace {
thread_local int t_tagWrites = 0;
thread_local int* t_writeBudget = nullptr;
}  // namespace

bool CountTagWrite() {
    if (t_writeBudget && *t_writeBudget == 0) return false;
    if (t_writeBudget && *t_writeBudget > 0) --*t_writeBudget;
    ++t_tagWrites;
    return true;
}

Reader::Reader() = default;
Reader::Reader(uint16_t address) { identity_.address = address; }

Response Reader::Process(Family family, const Bytes& wire) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    Response out;
    const auto frame = DecodeRequest(family, wire);
    if (!frame) return out;
    if (!anyAddress_ && frame->address != identity_.address && frame->address != 0) return out;

    LoggedRequest logged{family, wire, frame->address, frame->command, frame->payload};
    size_t loggedAt = log_.size();
    if (log_.size() < kLogLimit) {
        log_.push_back(std::move(logged));
    } else {
        loggedAt = logHead_;
        log_[logHead_] = std::move(logged);
        logHead_ = (logHead_ + 1) % kLogLimit;
    }

    Request req{family, frame->address, frame->command, frame->payload};
    // The faults this request meets, taken before the request is handled: a refusal keeps it
    // from the reader and its cards.
    std::vector<Fault> hits;
    for (auto& a : faults_) {
        if (a.remaining == 0) continue;
        const Fault& f = a.fault;
        if (f.command >= 0 && f.command != req.command) continue;
        if (++a.seen % static_cast<uint64_t>(std::max(1, f.every)) != 0) continue;
        if (a.remaining > 0) --a.remaining;
        hits.push_back(f);
    }
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                                 [](const ActiveFault& a) { return a.remaining == 0; }),
                  faults_.end());
    Reply reply;
    const auto refusal = std::find_if(hits.begin(), hits.end(),
                                      [](const Fault& f) { return f.kind == Fault::Kind::Refuse; });
    auto it = Handlers().find(req.command);
    t_tagWrites = 0;
    t_writeBudget = &writeBudget_;
    if (refusal != hits.end()) {
        reply.Refuse(static_cast<uint8_t>(refusal->value));
    } else if (it == Handlers().end()) {
        reply.status = kStatusUnknownCommand;
    } else {
        it->second(*this, req, reply);
    }
    t_writeBudget = nullptr;

    uint16_t address = identity_.address;
    uint8_t command = req.command;
    bool corrupt = false, longer = false;
    Bytes garbage, raw;
    bool useRaw = false;
    int split = 0, gapMs = 5;
    std::optional<Fault> stale;
    for (const Fault& f : hits) {
        switch (f.kind) {
            case Fault::Kind::Silence:
                reply.silent = true;
                break;
            case Fault::Kind::CorruptCheck:
                corrupt = true;
                break;
            case Fault::Kind::WrongLength:
                longer = true;
                break;
            case Fault::Kind::Garbage:
                garbage = f.bytes;
                break;
            case Fault::Kind::Split:
                split = std::max(1, f.value);
                break;
            case Fault::Kind::Delay:
                out.delayMs = f.value;
                break;
            case Fault::Kind::Status:
                reply.status = static_cast<uint8_t>(f.value);
                break;
            case Fault::Kind::WrongEcho:
                if (!reply.data.empty()) reply.data[0] ^= 0xFF;
                break;
            case Fault::Kind::WrongCommand:
                command ^= 0xFF;
                break;
            case Fault::Kind::HangUp:
                out.hangUp = true;
                break;
            case Fault::Kind::Oversize:
                reply.data.assign(static_cast<size_t>(f.value), 0x55);
                break;
            case Fault::Kind::Raw:
                raw = f.bytes;
                useRaw = true;
                break;
            case Fault::Kind::Trickle:
                split = 1;
                gapMs = std::max(0, f.value);
                break;
            case Fault::Kind::Stale:
                stale = f;
                break;
            case Fault::Kind::Refuse:
                break;
        }
    }
    // The tag programs each page or block before the reader answers.
    out.delayMs += t_tagWrites * writeTimeMs_;
    if (out.hangUp || reply.silent) return out;

    Bytes bytes;
    if (stale) {
        uint8_t echo = static_cast<uint8_t>(stale->value);
        if (echo == 0 || echo == req.command) echo = req.command ^ 0xFF;
        Bytes frame = EncodeReply(family, address, echo, 0x00, stale->bytes);
        if (family == Family::Stream) {
            bytes = std::move(frame);
        } else {
            out.ahead.push_back(std::move(frame));
        }
    }
    if (useRaw) {
        bytes.insert(bytes.end(), raw.begin(), raw.end());
    } else {
        // Faults on the frame fields are applied to the unstuffed frame, which is then re-encoded.
        Bytes f = EncodeReply(Family::Hid, address, command, reply.status, reply.data);
        if (longer) {
            const size_t len = (static_cast<size_t>(f[0]) << 8 | f[1]) + 1;
            f[0] = static_cast<uint8_t>(len >> 8);
            f[1] = static_cast<uint8_t>(len);
            f.back() = 0;
            f.back() = XorAll(f.data(), f.size() - 1);
        }
        if (corrupt) f.back() ^= 0x5A;
        if (family == Family::Stream) {
            f.insert(f.begin(), 0x02);
            f.push_back(0x03);
            f = Stuff(f);
        }
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    if (!garbage.empty()) bytes.insert(bytes.begin(), garbage.begin(), garbage.end());
    if (split > 0) {
        out.gapMs = gapMs;
        for (size_t i = 0; i < bytes.size(); i += static_cast<size_t>(split)) {
            const size_t n = std::min(bytes.size() - i, static_cast<size_t>(split));
            out.chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
        }
    } else {
        out.chunks.push_back(std::move(bytes));
    }
    if (loggedAt < log_.size()) {
        for (const Bytes& c : out.ahead) log_[loggedAt].replyBytes += c.size();
        for (const Bytes& c : out.chunks) log_[loggedAt].replyBytes += c.size();
    }
    return out;
}

void Reader::InjectFault(Fault f, int times) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    faults_.push_back({std::move(f), times});
}

void Reader::ClearFaults() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    faults_.clear();
}

std::vector<LoggedRequest> Reader::Requests() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    std::vector<LoggedRequest> out;
    out.reserve(log_.size());
    // Oldest first: from the head to the end, then from the start to the head. Until the log is
    // full the head is 0 and the second range is empty.
    out.insert(out.end(), log_.begin() + static_cast<std::ptrdiff_t>(logHead_), log_.end());
    out.insert(out.end(), log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(logHead_));
    return out;
}

LoggedRequest Reader::LastRequest() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (log_.empty()) return LoggedRequest{};
    // The newest entry sits just before the head: with head 0 and three entries, (0 + 3 - 1) % 3 =
    // 2.
    return log_[(logHead_ + log_.size() - 1) % log_.size()];
}

void Reader::ClearRequests() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    log_.clear();
    // The head must return to 0, because an emptied log grows by appending again and an old head
    // could lie past its end.
    logHead_ = 0;
}

void Reader::AddCard(std::unique_ptr<Card> card) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    field_.push_back(std::move(card));
}

void Reader::RemoveCards() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    field_.clear();
}

}  // namespace kr::sim
