// SPDX-License-Identifier: MIT
// The simulated reader: takes one request frame, keeps the state a reader keeps, answers one reply.
//
// Command families register their handlers with a static CommandRegistrar in their own file, keep
// their state in Reader::State<T>(), and put card models into the field. Tests drive a Reader
// through a transport (pty, TCP, fake HID) and inspect its request log and state.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "frames.h"

namespace kr::sim {

class Reader;

struct Request {
    Family family = Family::Stream;
    uint16_t address = 0;
    uint8_t command = 0;
    Bytes payload;
};

struct Reply {
    uint8_t status = 0;
    Bytes data;
    bool silent = false;  // the reader does not answer this request at all

    void Refuse(uint8_t s) { status = s; }
};

using Handler = std::function<void(Reader&, const Request&, Reply&)>;

// Registers the handler for a command code at static initialisation.
struct CommandRegistrar {
    CommandRegistrar(uint8_t command, Handler handler);
};

// Card models call this for every page or block they are about to program, so that the reader can
// take the tag's write time (Reader::SetWriteTime) for the request being handled on this thread.
// False when the reader's write limit (Reader::LimitTagWrites) is spent: the model refuses the
// write then, as a tag taken out of the field does.
bool CountTagWrite();

// A card in the reader's field. Families define the models; the reader only holds them.
class Card {
  public:
    virtual ~Card() = default;
    virtual std::string Kind() const = 0;

    // A card at the edge of the field answers only one poll in `edgeEvery` (1: every one; the
    // card option `edge` sets 3, `edge=N` N). A poll is a command of the card's technology that
    // finds or wakes cards (request, wake-up, activation, inventory, Polling); whether the card
    // answered it holds for the commands after it, until the next poll.
    int edgeEvery = 1;
    // A poll of the card's technology: whether the card answers it. Out of reach, it has no
    // power.
    bool Polled() {
        reached_ = edgeEvery <= 1 || polls_++ % static_cast<uint64_t>(edgeEvery) == 0;
        if (!reached_) LostField();
        return reached_;
    }
    // The card has no field any more (it moved out of reach or was taken away): it forgets its
    // selection, sessions and halt, as a card without power does.
    virtual void LostField() {}
    // Whether the card answered the last poll (it is in the field to the reader now).
    bool Reached() const { return reached_; }

  private:
    uint64_t polls_ = 0;
    bool reached_ = true;
};
// A poll of the technology whose cards are of class T: every such card in the field counts it.
template <class T>
void PollCards(Reader& reader);

using CardFactory = std::function<std::unique_ptr<Card>(const std::string& options)>;
struct CardRegistrar {
    CardRegistrar(const std::string& kind, const std::string& help, CardFactory factory);
};
// A card model by kind ("mfc1k", ...), with options after a ':' on the command line; null when the
// kind is unknown or an option is refused (CardError says which).
std::unique_ptr<Card> MakeCard(const std::string& kind, const std::string& options);
// Why this thread's last MakeCard returned null ("" when it did not).
const std::string& CardError();
// A card factory names the option it refuses; the first reason of a MakeCard is kept.
void RefuseCardOption(const std::string& why);
// "kind  help" lines for every registered card model.
std::vector<std::string> CardKinds();

// Ways the reader can misbehave, applied to the next replies.
struct Fault {
    enum class Kind {
        Silence,       // no reply
        CorruptCheck,  // check byte wrong
        WrongLength,   // length field one too many
        Garbage,       // `bytes` sent before the reply
        Split,         // reply in pieces of `value` bytes, 5 ms apart
        Delay,         // reply after `value` ms
        Status,        // status byte replaced by `value`
        WrongEcho,     // first data byte (a sub-code echo) changed by xor 0xFF
        WrongCommand,  // command echo changed by xor 0xFF
        HangUp,        // the reader drops the connection instead of answering
        Oversize,      // reply carries `value` data bytes of 0x55
        Raw,           // `bytes` sent instead of the reply
        Trickle,       // reply one byte at a time, `value` ms apart
        // Before the reply, a valid reply frame (status 0, data `bytes`) to another command, as
        // an earlier command's late answer looks: its echo is `value`, or the request's command
        // xor 0xFF when `value` is 0 or the request's own command. On HID it has reports of its
        // own.
        Stale,
        // The request never reaches the reader's logic or its cards (a tag taken off the reader
        // in the middle of a write): it is refused with status `value`, nothing done.
        Refuse,
    };
    Fault(Kind k, int v = 0, Bytes b = {}) : kind(k), value(v), bytes(std::move(b)) {}
    // The fault only for replies to this command code (only those count against its times and
    // its every).
    Fault& OnlyFor(uint8_t code) {
        command = code;
        return *this;
    }
    Kind kind;
    int value;
    Bytes bytes;
    int command = -1;  // -1: every command
    // The fault takes every `every`-th request from its injection on (1: each one); only those
    // count against InjectFault's `times`.
    int every = 1;
};

// What a transport sends back for one request.
struct Response {
    std::vector<Bytes> chunks;  // written one after another, `gapMs` apart
    // HID only: whole frames that go ahead of the chunks, each in reports of its own (a stream
    // link has them in its chunks).
    std::vector<Bytes> ahead;
    int delayMs = 0;
    int gapMs = 0;
    bool hangUp = false;
};

struct LoggedRequest {
    Family family = Family::Stream;
    Bytes wire;  // as received: stuffed stream frame or HID frame
    uint16_t address = 0;
    uint8_t command = 0;
    Bytes payload;
    size_t replyBytes = 0;  // the reply's bytes on the link (0: not answered)
};

// Identity a reader reports and the line speed it was told to use.
struct Identity {
    uint16_t address = 0x0000;
    uint16_t version = 0x0107;
    Bytes serial{'K', 'R', '0', '0', '0', '0', '0', '1'};
    Bytes readerNo{0, 0, 0, 0, 0, 0, 0, 1};
    int baudIndex = 3;
    // What the field answers: the card search mode (0x41 ISO 14443 Type A, 0x42 Type B, 0x31 with
    // parameter 0x00 ISO 15693, ...) and the RF antenna. Cards of another technology stay silent.
    uint8_t searchMode = 0x41;
    int searchParam = -1;  // the extended form's second byte; -1 after the plain form
    bool antennaOn = true;
};

class Reader {
  public:
    Reader();
    explicit Reader(uint16_t address);

    // Handles one request as received. A frame that does not decode, or that names another
    // address (when addresses are matched), gets no reply.
    Response Process(Family family, const Bytes& wire);

    // Answer every address (a TCP reader is reached by its socket, not by the frame address).
    void AnswerAnyAddress(bool any) { anyAddress_ = any; }

    void InjectFault(Fault f, int times = 1);  // times < 0: until ClearFaults
    void ClearFaults();

    // The time a tag takes to program one page or block: a reply comes this much later for each
    // page or block the command wrote (0: at once, the default).
    void SetWriteTime(int ms) { writeTimeMs_ = ms; }
    int writeTime() const { return writeTimeMs_; }
    // The tags take `n` more page or block writes and refuse every one after, as a tag taken off
    // the reader in the middle of a command does; n < 0: no limit (the default).
    void LimitTagWrites(int n) { writeBudget_ = n; }

    std::vector<LoggedRequest> Requests() const;
    LoggedRequest LastRequest() const;  // empty when none
    void ClearRequests();

    Identity& identity() { return identity_; }

    // Per-family state, created on first use.
    template <class T>
    T& State() {
        std::lock_guard<std::recursive_mutex> g(mu_);
        auto& slot = states_[std::type_index(typeid(T))];
        if (!slot)
            slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
        return *static_cast<T*>(slot.get());
    }

    void AddCard(std::unique_ptr<Card> card);
    void RemoveCards();
    std::vector<std::unique_ptr<Card>>& field() { return field_; }
    template <class T>
    T* FindCard() {
        for (auto& c : field_)
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }

    std::recursive_mutex& mutex() { return mu_; }

  private:
    struct ActiveFault {
        Fault fault;
        int remaining;
        uint64_t seen = 0;  // requests since the injection
    };
    mutable std::recursive_mutex mu_;
    Identity identity_;
    bool anyAddress_ = false;
    int writeTimeMs_ = 0;
    int writeBudget_ = -1;
    std::vector<ActiveFault> faults_;
    // The request log is a ring of the last kLogLimit requests: once full, logHead_ is the
    // oldest entry and the next request overwrites it.
    std::vector<LoggedRequest> log_;
    size_t logHead_ = 0;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<std::unique_ptr<Card>> field_;
};

template <class T>
void PollCards(Reader& reader) {
    std::lock_guard<std::recursive_mutex> g(reader.mutex());
    for (auto& c : reader.field())
        if (dynamic_cast<T*>(c.get())) c->Polled();
}

}  // namespace kr::sim
