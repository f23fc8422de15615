// SPDX-License-Identifier: MIT
// Every export that talks to a reader, through a faulty reader on the serial link (a pty) and on
// TCP/IP: each fault gives the export's failure result, leaves every output as it was, ends within
// the export's time limit, and the next command on the link works. Faults that end an exchange at
// once run on every export, on every reply of the call (a composite meets the fault at the first
// step whose failure counts: the NDEF tag operations carry on past a search-mode setting that
// failed); those that cost a command's whole timeout (silence, a stale reply alone, bytes ahead of
// the start marker) run on the first reply of one export per exchange shape, each in a test of its
// own so that ctest runs them side by side.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "export_calls.h"
#include "frames.h"
#include "link/Untfunction.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using K = sim::Fault::Kind;

enum class Link { Serial, Tcp };

enum class Fault {
    BadCheck,        // check byte wrong
    WrongLength,     // length field one too many
    Oversize,        // more than 1024 data bytes
    HangUp,          // the reader drops the line instead of answering
    HangUpMidReply,  // half a reply, then the line drops
    Split,           // the reply in pieces: taken as if whole
    StaleThenReply,  // a stale frame (another command's echo) ahead of the reply: dropped
    // Costing the whole timeout (an oversize reply too, on the serial link):
    Silence,
    Stale,    // only a stale frame: dropped, and the wait runs out
    Garbage,  // bytes ahead of the start marker: skipped, the reply behind them counts
    Trickle,  // the reply late (a quarter of the timeout) and in 4-byte pieces: taken whole
};

const char* FaultName(Fault f) {
    switch (f) {
        case Fault::BadCheck:
            return "BadCheck";
        case Fault::WrongLength:
            return "WrongLength";
        case Fault::Oversize:
            return "Oversize";
        case Fault::HangUp:
            return "HangUp";
        case Fault::HangUpMidReply:
            return "HangUpMidReply";
        case Fault::Split:
            return "Split";
        case Fault::StaleThenReply:
            return "StaleThenReply";
        case Fault::Silence:
            return "Silence";
        case Fault::Stale:
            return "Stale";
        case Fault::Garbage:
            return "Garbage";
        case Fault::Trickle:
            return "Trickle";
    }
    return "?";
}

// Faults after which the export answers as without them.
bool Transparent(Fault f) {
    return f == Fault::Split || f == Fault::StaleThenReply || f == Fault::Trickle ||
           f == Fault::Garbage;
}
// Faults under which no valid reply arrives in time.
bool NoReply(Fault f) {
    return f == Fault::Silence || f == Fault::Stale || f == Fault::HangUp ||
           f == Fault::HangUpMidReply;
}

const ExportCall* Find(const std::string& name) {
    for (const ExportCall& c : kExportCalls)
        if (name == c.name) return &c;
    return nullptr;
}

// Results that differ from -1 when no valid reply (or a malformed one) arrives, as each export's
// header comment gives them.
struct Rule {
    int silence = -1;    // no reply in time (also a hang-up)
    int malformed = -1;  // a reply that does not validate
};
const std::map<std::string, Rule>& Rules() {
    static const std::map<std::string, Rule> rules = {
        {"KR_AntennaStatus", {-2, -1}},
        {"KR_KeyDown_Authorization", {-2, -1}},
        {"KR_KeyAuthorization", {-2, -1}},
        {"KR_DownLoadKey", {-2, -1}},
        // The search mode is its first step: its failure is -5.
        {"KR_ChinaIDV2_RequestCardNo", {-5, -5}},
        // A tag operation that failed reads no records: 0.
        {"KR_NDEF_Read", {0, 0}},
        {"KR_NDEF_ReadEx 2", {0, 0}},
    };
    return rules;
}

int Expected(const std::string& name, Fault f) {
    const auto it = Rules().find(name);
    const Rule r = it == Rules().end() ? Rule{} : it->second;
    return NoReply(f) ? r.silence : r.malformed;
}

// The one export per exchange shape that the faults costing a whole timeout run on, with its
// timeout in ms.
struct Shape {
    const char* name;
    const char* exportName;
    int timeoutMs;
};
const Shape kShapes[] = {
    {"Plain", "KR_GetReaderSerial", 100},
    {"NoReplyIsMinus2", "KR_KeyAuthorization", 500},
    {"Apdu", "KR_TypeA_COS", 400},
    {"SubCoded", "KR_NTag_Read", 100},
    {"Composite", "KR_UltraLightCWriteKey", 100},
    {"Chain", "KR_ChinaIDV2_RequestCardNo", 100},
    {"Lcd", "KR_Config_Font_Get", 500},
};

// The NDEF tag rows run with a tag holding a message in the field, once per kind of tag their
// path takes: the Type 4 rows on a Type 4 tag, the others on MIFARE Classic, a Type 2 tag and an
// ISO 15693 tag. Without a fault each one succeeds, so that a fault taken for success shows.
struct Tag {
    const char* kind;
    const char* options;
};
// "hello" as a Text record; the tag mappings wrap it in a TLV, Type 4 keeps it bare.
#define KR_HELLO "D101085402656E68656C6C6F"
std::vector<Tag> NdefTags(const ExportCall& c) {
    const std::string name = c.name;
    if (name.rfind("KR_NDEF_", 0) != 0) return {};
    if (name == "KR_NDEF_ReadEx" || name == "KR_NDEF_SaveEx")
        return {{"iso14443-4", "type4=2,ndef=" KR_HELLO}};
    return {{"mfc1k", "ndef=0000030C" KR_HELLO "FE"},
            {"ntag216", "ndef=030C" KR_HELLO "FE"},
            {"iso15693", "ndef=030C" KR_HELLO "FE"}};
}
#undef KR_HELLO

// Faults that end an exchange at once are held to one second (plus the slack) whatever the
// export's own timeout: none of them may wait for it.
constexpr int kImmediateBoundMs = 1000;
constexpr int kFirstDataWaitMs = 5000;
constexpr int kSlackMs = 200;

// A stand-in reader that answers the first half of a reply echoing the request's command and
// then drops the line: a pty of its own, or a TCP listener that serves one connection at a time.
class HalfReplier {
  public:
    ~HalfReplier() { Stop(); }

    bool StartPty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        path_ = ptsname(master_);
        thread_ = std::thread([this] {
            Serve(master_);
            ::close(master_);
            master_ = -1;
        });
        return true;
    }

    bool StartTcp() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.2");
        socklen_t n = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 4) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listen_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                // The connection query is answered in full, the command's reply in half.
                if (Answer(c, false)) Serve(c);
                ::close(c);
            }
        });
        return true;
    }

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
        if (listen_ >= 0) ::close(listen_);
        master_ = listen_ = -1;
    }

    const std::string& path() const { return path_; }
    int port() const { return port_; }

  private:
    void Serve(int fd) { Answer(fd, true); }

    // Reads one request frame and answers it; false when none came.
    bool Answer(int fd, bool half) {
        Bytes in;
        uint8_t buf[512];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        size_t end = 0;
        while (!stop_ && (end = StreamFrameEnd(in.data(), in.size())) == 0 &&
               std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            in.insert(in.end(), buf, buf + n);
            // Drop anything ahead of a start marker.
            while (!in.empty() && in[0] != kStartMarker) in.erase(in.begin());
        }
        if (end == 0) return false;
        uint8_t frame[kFrameBufferSize];
        const size_t k = UnescapeFrame(in.data(), end, frame, sizeof frame);
        if (k < 8) return false;
        const Bytes reply =
            sim::EncodeReply(sim::Family::Stream, 0x0000, frame[5], 0x00, Bytes(24, 0x11));
        const size_t count = half ? reply.size() / 2 : reply.size();
        return ::write(fd, reply.data(), count) == static_cast<ssize_t>(count);
    }

    int master_ = -1, listen_ = -1, port_ = 0;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

struct Param {
    Link link;
    Fault fault;
    const Shape* shape;  // null: every export
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    std::string s = info.param.link == Link::Serial ? "Serial_" : "Tcp_";
    s += FaultName(info.param.fault);
    if (info.param.shape) s += std::string("_") + info.param.shape->name;
    return s;
}

constexpr size_t kOutputs = 10;
constexpr size_t kOutputSize = 1100;

// Canary-filled outputs for one call.
struct Outputs {
    Outputs() : canaries(kOutputs, Canary(kOutputSize)) {
        for (size_t i = 0; i < kOutputs; ++i) p[i] = canaries[i].data();
    }
    std::vector<Canary> canaries;
    void* p[kOutputs];
};

class FaultMatrix : public ::testing::TestWithParam<Param> {
  protected:
    void SetUp() override {
        for (size_t i = 0; i < sizeof in_; ++i) in_[i] = static_cast<uint8_t>('0' + i % 10);
        in_[16] = 0;  // texts are 16 characters
        reader_.AnswerAnyAddress(true);
        if (link() == Link::Serial) {
            ASSERT_TRUE(pty_.Start());
            Open();
        } else {
            ASSERT_TRUE(tcp_.Start("127.0.0.1", 0));
            Open();
        }
    }
    void TearDown() override {
        KR_ComFree();
        KR_TCPIPDisConnetAllReader();
        pty_.Stop();
        tcp_.Stop();
    }

    Link link() const { return GetParam().link; }

    void Open() {
        if (link() == Link::Serial) {
            ASSERT_EQ(KR_ComInitialByName(pty_.SlavePath().c_str(), 19200), 1);
            id_ = 0;
        } else {
            id_ = KR_TCPIPConnectReader("127.0.0.1", tcp_.Port());
            ASSERT_EQ(id_, 1);
        }
    }

    // After a hang-up the line is reopened, as an application would.
    void Reopen() {
        if (link() == Link::Serial) {
            KR_ComFree();
            pty_.Stop();
            ASSERT_TRUE(pty_.Start());
        }
        Open();
    }

    struct Call {
        int result;
        std::vector<Bytes> outputs;
        long long ms;
    };
    Call Run(const ExportCall& c) {
        Outputs o;
        const auto start = std::chrono::steady_clock::now();
        const int result = c.call(id_, o.p, in_);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        Call out{result, {}, ms};
        for (const Canary& k : o.canaries) out.outputs.push_back(k.bytes);
        return out;
    }

    // The fault on the next `times` replies (-1: every reply until cleared).
    void InjectSim(Fault f, int timeoutMs, int times) {
        switch (f) {
            case Fault::Trickle:
                reader_.InjectFault({K::Delay, timeoutMs / 4}, times);
                reader_.InjectFault({K::Split, 4}, times);
                break;
            case Fault::BadCheck:
                reader_.InjectFault({K::CorruptCheck}, times);
                break;
            case Fault::WrongLength:
                reader_.InjectFault({K::WrongLength}, times);
                break;
            case Fault::Oversize:
                reader_.InjectFault({K::Oversize, 1100}, times);
                break;
            case Fault::HangUp:
                // The line is gone after the first: nothing more reaches the reader.
                reader_.InjectFault({K::HangUp});
                break;
            case Fault::Split:
                reader_.InjectFault({K::Split, 3}, times);
                break;
            case Fault::Silence:
                reader_.InjectFault({K::Silence}, times);
                break;
            case Fault::Stale:
                reader_.InjectFault({K::WrongCommand}, times);
                break;
            case Fault::Garbage:
                reader_.InjectFault({K::Garbage, 0, H("FF 00 55 AA")}, times);
                break;
            case Fault::StaleThenReply:
                // A complete reply to command 0xEE, the real reply behind it.
                reader_.InjectFault(
                    {K::Garbage, 0,
                     sim::EncodeReply(sim::Family::Stream, 0x0000, 0xEE, 0x00, H("0102"))},
                    times);
                break;
            case Fault::HangUpMidReply:
                break;
        }
    }

    // The next command on the link works.
    void ExpectLinkWorks(const std::string& after) {
        EXPECT_EQ(KR_GetReaderVersion(id_), 0x0107) << "the link after " << after;
    }

    // everyReply: the fault on each reply of the call, else on its first. succeeds: the call
    // without a fault must succeed (result above 0).
    void CheckExport(const ExportCall& c, Fault f, int timeoutMs, bool everyReply,
                     bool succeeds = false) {
        const std::string what = std::string(c.name) + " under " + FaultName(f) +
                                 (link() == Link::Serial ? " (serial)" : " (TCP)");
        reader_.ClearFaults();
        const Call base = Run(c);
        if (succeeds) {
            EXPECT_GT(base.result, 0) << what << ": without the fault";
        }
        const size_t sent = reader_.Requests().size();
        Call got{};
        if (f == Fault::HangUpMidReply) {
            // The export meets the stand-in reader, then the simulator's link is opened again.
            HalfReplier half;
            if (link() == Link::Serial) {
                ASSERT_TRUE(half.StartPty());
                ASSERT_EQ(KR_ComInitialByName(half.path().c_str(), 19200), 1);
                got = Run(c);
                KR_ComFree();
                ASSERT_EQ(KR_ComInitialByName(pty_.SlavePath().c_str(), 19200), 1);
            } else {
                ASSERT_TRUE(half.StartTcp());
                const int id = KR_TCPIPConnectReader("127.0.0.2", half.port());
                ASSERT_EQ(id, 2);
                const int keep = id_;
                id_ = id;
                got = Run(c);
                id_ = keep;
                KR_TCPIPDisConnectByIP("127.0.0.2");
                ASSERT_EQ(KR_TCPIPConnectReader("127.0.0.1", tcp_.Port()), 1);
            }
        } else {
            InjectSim(f, timeoutMs, everyReply ? -1 : 1);
            got = Run(c);
            EXPECT_GT(reader_.Requests().size(), sent) << what << ": nothing was sent";
        }
        reader_.ClearFaults();
        const long long bound = timeoutMs + (link() == Link::Tcp ? kFirstDataWaitMs : 0) + kSlackMs;
        EXPECT_LE(got.ms, bound) << what;
        if (Transparent(f)) {
            EXPECT_EQ(got.result, base.result) << what;
            for (size_t i = 0; i < kOutputs; ++i)
                EXPECT_EQ(got.outputs[i], base.outputs[i]) << what << ", output " << i;
        } else {
            if ((f == Fault::Oversize && link() == Link::Serial) || f == Fault::HangUpMidReply) {
                // The serial port discards more than 1024 waiting bytes, so the command may
                // meet silence; a first read that came before the rest overruns (-1). Half a
                // reply before a hang-up is judged as it is (malformed) where it arrived, and is
                // silence where the line drops it (a pty's master closing flushes it).
                EXPECT_TRUE(got.result == Expected(c.name, Fault::Silence) ||
                            got.result == Expected(c.name, Fault::BadCheck))
                    << what << ": " << got.result;
            } else {
                EXPECT_EQ(got.result, Expected(c.name, f)) << what;
            }
            for (size_t i = 0; i < kOutputs; ++i)
                EXPECT_TRUE(UntouchedOnFailure(c.name, i, got.outputs[i].data(),
                                               got.outputs[i].size(), Canary::kFill))
                    << what << ": output " << i << " was written";
        }
        if (f == Fault::HangUp) Reopen();
        ExpectLinkWorks(what);
    }

    sim::Reader reader_{0x0000};
    sim::PtyTransport pty_{reader_};
    sim::TcpTransport tcp_{reader_};
    int id_ = 0;
    uint8_t in_[2048];
};

TEST_P(FaultMatrix, EveryExportFailsCleanlyAndTheLinkGoesOn) {
    const Param& p = GetParam();
    if (p.shape) {
        const ExportCall* c = Find(p.shape->exportName);
        ASSERT_NE(c, nullptr) << p.shape->exportName;
        CheckExport(*c, p.fault, p.shape->timeoutMs, false);
        return;
    }
    for (const ExportCall& c : kExportCalls) {
        // On TCP/IP the line-speed command goes to ReaderID 0, which no connection has.
        if (p.link == Link::Tcp && std::string(c.name) == "KR_ComNewBound") continue;
        const std::vector<Tag> tags = NdefTags(c);
        if (tags.empty()) CheckExport(c, p.fault, kImmediateBoundMs, true);
        for (const Tag& t : tags) {
            reader_.RemoveCards();
            auto card = sim::MakeCard(t.kind, t.options);
            ASSERT_NE(card, nullptr) << t.kind << ": " << sim::CardError();
            reader_.AddCard(std::move(card));
            SCOPED_TRACE(std::string("tag ") + t.kind);
            CheckExport(c, p.fault, kImmediateBoundMs, true, true);
            reader_.RemoveCards();
            if (HasFatalFailure()) return;
        }
        if (HasFatalFailure()) return;
    }
}

std::vector<Param> Params() {
    std::vector<Param> out;
    for (Link l : {Link::Serial, Link::Tcp}) {
        for (Fault f : {Fault::BadCheck, Fault::WrongLength, Fault::HangUp, Fault::HangUpMidReply,
                        Fault::Split, Fault::StaleThenReply, Fault::Garbage})
            out.push_back({l, f, nullptr});
        // On the serial link an oversize reply is thrown away unread: it costs the timeout.
        if (l == Link::Tcp) out.push_back({l, Fault::Oversize, nullptr});
        std::vector<Fault> slow = {Fault::Silence, Fault::Stale, Fault::Trickle};
        if (l == Link::Serial) slow.push_back(Fault::Oversize);
        for (Fault f : slow)
            for (const Shape& s : kShapes) out.push_back({l, f, &s});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Links, FaultMatrix, ::testing::ValuesIn(Params()), ParamName);

// A serial line (a pty of its own) to a simulated reader that spoils the check byte of one reply
// only, the n-th (from 1; 0: none): the reader gets that fault just before it answers that request.
class StepFaultLine {
  public:
    StepFaultLine(sim::Reader& reader, int faultAt) : reader_(reader), faultAt_(faultAt) {}
    ~StepFaultLine() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool Start() {
        // Opened by path, as the simulator's own pty is, so that a thread sanitizer sees the
        // descriptor; the slave is held open and raw as there.
        master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        path_ = ptsname(master_);
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return false;
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    const std::string& path() const { return path_; }
    int requests() const { return requests_; }

  private:
    void Serve() {
        sim::StreamParser parser;
        uint8_t buf[512];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            parser.Feed(buf, static_cast<size_t>(n));
            while (auto frame = parser.Next()) {
                if (++requests_ == faultAt_) reader_.InjectFault({K::CorruptCheck});
                const sim::Response r = reader_.Process(sim::Family::Stream, *frame);
                for (const Bytes& c : r.chunks)
                    if (::write(master_, c.data(), c.size()) != static_cast<ssize_t>(c.size()))
                        return;
            }
        }
    }

    sim::Reader& reader_;
    const int faultAt_;
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

// The composite exports with the card they work on in the field, a malformed reply at each step of
// a good run in turn. The step's failure either counts, and the call fails (outputs as they were,
// the container's records too), or it does not (a search-mode setting; a retry with another key or
// mode that makes good), and the call ends as the good run did, outputs and records alike. Either
// way it ends at once and the next command on the line works.
struct StepCase {
    const char* row;
    Tag tag;
    // In place of the row's own call: the SLE4442 rows write to address 0, which a card without
    // its PSC presented keeps, so that their read-back differs; here they write what the card
    // holds at address 32 already.
    int (*call)(int id, void* const* o, const unsigned char* in) = nullptr;
};
std::vector<StepCase> StepCases() {
    std::vector<StepCase> out;
    for (const ExportCall& c : kExportCalls)
        for (const Tag& t : NdefTags(c)) out.push_back({c.name, t});
    out.push_back({"KR_ChinaIDV2_RequestCardNo", {"idcard", ""}});
    out.push_back({"KR_SLE_WriteMainMemory",
                   {"sle4442", "data=30"},
                   [](int id, void* const*, const unsigned char* in) {
                       return KR_SLE_WriteMainMemory(id, 32, 1, in);
                   }});
    return out;
}

// The records in the container, each as tnf, type and data.
std::vector<Bytes> Records() {
    std::vector<Bytes> out;
    for (int i = 0;; ++i) {
        unsigned char tnf = 0, typeLength = 0, uri = 0, type[256], data[256];
        int length = 0;
        if (KR_NDEF_GetRecordEx(i, &tnf, &typeLength, type, &uri, &length, data) != 1) break;
        Bytes r{tnf, uri};
        r.insert(r.end(), type, type + typeLength);
        r.insert(r.end(), data, data + length);
        out.push_back(r);
    }
    return out;
}

class FaultMatrixSteps : public ::testing::TestWithParam<StepCase> {
  protected:
    struct Outcome {
        int result = 0;
        std::vector<Bytes> outputs;
        std::vector<Bytes> records;
        int requests = 0;
        long long ms = 0;
    };
    // One call on a fresh card, the fault at reply faultAt (0: none).
    Outcome Run(const ExportCall& c, int faultAt) {
        sim::Reader reader{0x0000};
        auto card = sim::MakeCard(GetParam().tag.kind, GetParam().tag.options);
        EXPECT_NE(card, nullptr) << sim::CardError();
        reader.AddCard(std::move(card));
        StepFaultLine line(reader, faultAt);
        EXPECT_TRUE(line.Start());
        EXPECT_EQ(KR_ComInitialByName(line.path().c_str(), 19200), 1);
        KR_NDEF_Free();
        uint8_t in[2048];
        for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>('0' + i % 10);
        in[16] = 0;
        Outputs o;
        Outcome out;
        const auto start = std::chrono::steady_clock::now();
        out.result = (GetParam().call ? GetParam().call : c.call)(0, o.p, in);
        out.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
        out.requests = line.requests();
        for (const Canary& k : o.canaries) out.outputs.push_back(k.bytes);
        out.records = Records();
        EXPECT_EQ(KR_GetReaderVersion(0), 0x0107) << "the line after a fault at reply " << faultAt;
        KR_ComFree();
        KR_NDEF_Free();
        return out;
    }
};

TEST_P(FaultMatrixSteps, AFaultAtAnyStepFailsCleanlyOrChangesNothing) {
    const ExportCall* c = Find(GetParam().row);
    ASSERT_NE(c, nullptr) << GetParam().row;
    const Outcome good = Run(*c, 0);
    ASSERT_GT(good.result, 0) << "without a fault";
    ASSERT_GT(good.requests, 1);
    for (int k = 1; k <= good.requests; ++k) {
        const Outcome got = Run(*c, k);
        const std::string what = std::string(c->name) + " on " + GetParam().tag.kind +
                                 ", a malformed reply " + std::to_string(k) + " of " +
                                 std::to_string(good.requests);
        EXPECT_LE(got.ms, kImmediateBoundMs + kSlackMs) << what;
        if (got.result == good.result) {
            EXPECT_EQ(got.outputs, good.outputs) << what;
            EXPECT_EQ(got.records, good.records) << what;
            continue;
        }
        EXPECT_LE(got.result, 0) << what;
        // A save keeps the message it was to write (the good run shows it), a read adds none.
        const bool save = std::string(c->name).find("Save") != std::string::npos;
        EXPECT_EQ(got.records, save ? good.records : std::vector<Bytes>{})
            << what << ": the records after a failed call";
        for (size_t i = 0; i < kOutputs; ++i)
            EXPECT_TRUE(UntouchedOnFailure(c->name, i, got.outputs[i].data(), got.outputs[i].size(),
                                           Canary::kFill))
                << what << ": output " << i << " was written";
    }
}

INSTANTIATE_TEST_SUITE_P(Composites, FaultMatrixSteps, ::testing::ValuesIn(StepCases()),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                             std::string s =
                                 std::string(info.param.row) + "_" + info.param.tag.kind;
                             for (char& ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// Every export refuses a null pointer in place of any one of its outputs, before sending.
TEST(FaultMatrixNullOutputs, EveryOutputOfEveryExport) {
    sim::Reader reader{0x0000};
    sim::PtyTransport pty{reader};
    ASSERT_TRUE(pty.Start());
    ASSERT_EQ(KR_ComInitialByName(pty.SlavePath().c_str(), 19200), 1);
    uint8_t in[2048];
    for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>('0' + i % 10);
    in[16] = 0;
    for (const ExportCall& c : kExportCalls) {
        for (int i = 0; i < c.outputs; ++i) {
            Outputs o;
            o.p[i] = nullptr;
            const size_t before = reader.Requests().size();
            EXPECT_EQ(c.call(0, o.p, in), -1) << c.name << " with output " << i << " null";
            EXPECT_EQ(reader.Requests().size(), before)
                << c.name << " sent with output " << i << " null";
            for (size_t j = 0; j < kOutputs; ++j)
                EXPECT_TRUE(
                    UntouchedOnFailure(c.name, j, o.canaries[j].data(), kOutputSize, Canary::kFill))
                    << c.name << ": output " << j;
        }
    }
    KR_ComFree();
    pty.Stop();
}

// Every export of the header that takes a ReaderID first is in the table, so that the matrix and
// the reply fuzzer take in exports added later. Left out: the release of a TCP/IP reader and the
// cancellation of waits (no traffic).
TEST(FaultMatrixTable, HoldsEveryExportThatTalksToAReader) {
    // The export table written from the header: NAME, RETURN, IMPL, then "TYPE NAME" per argument,
    // tab-separated.
    std::ifstream in(KREADER_EXPORT_TABLE);
    ASSERT_TRUE(in) << KREADER_EXPORT_TABLE;
    const std::set<std::string> outside = {"KR_TCPIPDisConnectByReaderID", "KR_CancelWait"};
    std::set<std::string> rows;
    for (const ExportCall& c : kExportCalls) rows.insert(ExportName(c));
    std::set<std::string> found;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        for (size_t at = 0; at <= line.size();) {
            const size_t tab = std::min(line.find('\t', at), line.size());
            fields.push_back(line.substr(at, tab - at));
            at = tab + 1;
        }
        if (fields.size() < 4 || fields[3] != "int readerId") continue;
        const std::string& name = fields[0];
        found.insert(name);
        if (outside.count(name)) continue;
        EXPECT_EQ(rows.count(name), 1u) << name << " is missing from tests/export_calls.h";
    }
    EXPECT_GT(found.size(), 200u);
    // And every row calls an export of the header that way.
    for (const std::string& name : rows) EXPECT_EQ(found.count(name), 1u) << name;
}

}  // namespace
}  // namespace kr::test
