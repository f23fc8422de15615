// SPDX-License-Identifier: MIT
// Card events end to end: waits for a card of each technology and for its leaving (a halted card
// still present, a card at the edge of the field never gone), cancellation from another thread,
// several cards and several readers, the timeout rules, the refused arguments, the kinds the
// identification gives across the simulator's cards, and the simulator's timed scripts.

#include "cards/card_events.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "iso14443a.h"
#include "schedule.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using namespace std::chrono_literals;

const Bytes kMfcUid = H("3A 5C 7E 91");  // the default mfc1k
const Bytes kSlixUid = H("01 02 03 04 10 01 04 E0");
const Bytes kFelicaIdm = H("01 2E 4C 7A 9B 3C 5D 6E");  // the default felica card

// A KR_CardInfo inside a larger canary buffer: the bytes past the caller's size must stay.
struct CardBuffer {
    explicit CardBuffer(int size = static_cast<int>(sizeof(KR_CardInfo))) : bytes(256, 0xCC) {
        std::memcpy(bytes.data(), &size, sizeof size);
    }
    KR_CardInfo* card() { return reinterpret_cast<KR_CardInfo*>(bytes.data()); }
    const KR_CardInfo& operator*() { return *card(); }
    KR_CardInfo* operator->() { return card(); }
    bool UntouchedFrom(size_t n) const {
        for (size_t i = n; i < bytes.size(); ++i)
            if (bytes[i] != 0xCC) return false;
        return true;
    }
    Bytes Uid() { return Bytes(card()->uid, card()->uid + card()->uidLength); }
    alignas(8) std::vector<uint8_t> bytes;
};

Bytes Request(uint8_t command, const Bytes& payload) { return Bytes{command} + payload; }

class CardEventsTest : public SimReaderTest {
  protected:
    void TearDown() override {
        KR_SetPollInterval(KR_POLL_INTERVAL_DEFAULT);
        SimReaderTest::TearDown();
    }
    sim::Card* Place(const std::string& kind, const std::string& options = "") {
        auto card = sim::MakeCard(kind, options);
        EXPECT_NE(card, nullptr) << kind << ":" << options << " " << sim::CardError();
        sim::Card* model = card.get();
        reader.AddCard(std::move(card));
        return model;
    }
    // Every request since the last call, as command byte and payload.
    std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        for (const sim::LoggedRequest& r : reader.Requests())
            out.push_back(Request(r.command, r.payload));
        reader.ClearRequests();
        return out;
    }
};

// Each technology: the search mode it needs and its one poll, byte for byte, and what the card
// description gets.
TEST_F(CardEventsTest, EachTechnologyIsFoundWithItsOwnPoll) {
    struct Case {
        const char* kind;
        const char* options;
        int technology;
        std::vector<Bytes> requests;
        Bytes uid;
        int kind_;  // as far as the activation tells
    };
    const Case cases[] = {
        {"mfc1k",
         "",
         KR_TECH_TYPE_A,
         {H("20 41"), H("38 52 01")},
         kMfcUid,
         KR_KIND_MIFARE_CLASSIC_1K},
        {"ntag215",
         "uid=04112233445566",
         KR_TECH_TYPE_A,
         {H("20 41"), H("38 52 01")},
         H("04112233445566"),
         KR_KIND_MIFARE_ULTRALIGHT_FAMILY},
        {"typeb",
         "pupi=A1B2C3D4",
         KR_TECH_TYPE_B,
         {H("20 42"), H("5F 01 00 08 01 08")},
         H("A1B2C3D4"),
         KR_KIND_ISO14443_4_B},
        {"iso15693",
         "uid=01020304100104E0",
         KR_TECH_ISO15693,
         {H("20 31 00"), H("70")},
         kSlixUid,
         KR_KIND_ICODE_SLIX},
        {"felica",
         "",
         KR_TECH_FELICA,
         {H("C1 00 00 02 00 FF FF 00 00")},
         kFelicaIdm,
         KR_KIND_FELICA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        reader.RemoveCards();
        Place(c.kind, c.options);
        reader.ClearRequests();
        CardBuffer card;
        ASSERT_EQ(KR_WaitForCard(0, c.technology, 1000, card.card()), 1);
        EXPECT_EQ(Sent(), c.requests);  // the whole requests, in order
        EXPECT_EQ(card->size, static_cast<int>(sizeof(KR_CardInfo)));
        EXPECT_EQ(card->technology, c.technology);
        EXPECT_EQ(card.Uid(), c.uid);
        EXPECT_EQ(card->kind, c.kind_);
        EXPECT_STREQ(card->kindName, KindName(c.kind_));
        EXPECT_TRUE(card.UntouchedFrom(sizeof(KR_CardInfo)));
        // The other technologies' fields stay zero.
        if (c.technology != KR_TECH_TYPE_A) {
            EXPECT_EQ(card->sak | card->atqa[0] | card->atqa[1], 0);
        }
        if (c.technology != KR_TECH_FELICA) {
            EXPECT_EQ(Bytes(card->idm, card->idm + 8), Bytes(8, 0));
        }
    }
}

TEST_F(CardEventsTest, TheDescriptionCarriesEachTechnologysIdentification) {
    Place("mfc4k", "uid=01020304050607");
    CardBuffer a;
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_A, 0, a.card()), 1);
    EXPECT_EQ(Bytes(a->atqa, a->atqa + 2), H("42 00"));
    EXPECT_EQ(a->sak, 0x18);
    EXPECT_EQ(a->uidLength, 7);
    reader.RemoveCards();
    Place("typeb", "pupi=A1B2C3D4");
    CardBuffer b;
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_B, 0, b.card()), 1);
    EXPECT_EQ(Bytes(b->atqb, b->atqb + 12), H("50 A1B2C3D4 00000000 008171"));
    EXPECT_EQ(Bytes(b->pupi, b->pupi + 4), H("A1B2C3D4"));
    reader.RemoveCards();
    Place("iso15693", "dsfid=0x3E");
    CardBuffer v;
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_ISO15693, 0, v.card()), 1);
    EXPECT_EQ(v->dsfid, 0x3E);
    reader.RemoveCards();
    Place("felica", "pmm=03F14B024F4993FF");
    CardBuffer f;
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_FELICA, 0, f.card()), 1);
    EXPECT_EQ(Bytes(f->idm, f->idm + 8), kFelicaIdm);
    EXPECT_EQ(Bytes(f->pmm, f->pmm + 8), H("03F14B024F4993FF"));
    EXPECT_STREQ(f->kindName, "FeliCa Lite-S");
}

// A caller compiled against a smaller KR_CardInfo gets only the whole fields within its size.
TEST_F(CardEventsTest, ASmallerStructGetsOnlyTheFieldsThatFit) {
    Place("mfc1k");
    CardBuffer card(kCardInfoMinSize);
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_A, 0, card.card()), 1);
    EXPECT_EQ(card->size, kCardInfoMinSize);
    EXPECT_EQ(card.Uid(), kMfcUid);
    EXPECT_TRUE(card.UntouchedFrom(static_cast<size_t>(kCardInfoMinSize)));
}

// Refused arguments: -1 and nothing sent, nothing written.
TEST_F(CardEventsTest, RefusedArgumentsSendNothing) {
    Place("mfc1k");
    reader.ClearRequests();
    struct Case {
        const char* what;
        int size, technologies, timeout;
        bool null;
    };
    const Case waits[] = {
        {"null card", 104, 1, 0, true},       {"size 0", 0, 1, 0, false},
        {"size 25", 25, 1, 0, false},         {"size 65537", 65537, 1, 0, false},
        {"no technology", 104, 0, 0, false},  {"unknown bit", 104, 16, 0, false},
        {"negative bits", 104, -1, 0, false}, {"timeout -2", 104, 1, -2, false},
    };
    for (const Case& c : waits) {
        CardBuffer card(c.size);
        EXPECT_EQ(KR_WaitForCard(0, c.technologies, c.timeout, c.null ? nullptr : card.card()), -1)
            << c.what;
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT) << c.what;
        EXPECT_TRUE(card.UntouchedFrom(4)) << c.what;
    }
    KR_CardInfo good{};
    good.size = sizeof good;
    good.technology = KR_TECH_TYPE_A;
    good.uidLength = 4;
    struct Bad {
        const char* what;
        int size, technology, uidLength;
    };
    const Bad cards[] = {
        {"size 10", 10, KR_TECH_TYPE_A, 4},
        {"two technologies", 104, KR_TECH_TYPE_A | KR_TECH_TYPE_B, 4},
        {"no technology", 104, 0, 4},
        {"Type A UID of 5", 104, KR_TECH_TYPE_A, 5},
        {"Type B UID of 8", 104, KR_TECH_TYPE_B, 8},
        {"ISO 15693 UID of 4", 104, KR_TECH_ISO15693, 4},
        {"FeliCa UID of 11", 104, KR_TECH_FELICA, 11},
    };
    for (const Bad& b : cards) {
        KR_CardInfo c = good;
        c.size = b.size;
        c.technology = b.technology;
        c.uidLength = b.uidLength;
        EXPECT_EQ(KR_WaitForCardRemoval(0, &c, 0), -1) << b.what;
        EXPECT_EQ(KR_IdentifyCard(0, &c), -1) << b.what;
    }
    EXPECT_EQ(KR_WaitForCardRemoval(0, nullptr, 0), -1);
    EXPECT_EQ(KR_WaitForCardRemoval(0, &good, -2), -1);
    EXPECT_EQ(KR_IdentifyCard(0, nullptr), -1);
    EXPECT_EQ(RequestCount(), 0u);
    EXPECT_EQ(KR_CancelWait(-1), -1);
    EXPECT_EQ(KR_CancelWait(0x10000), -1);
    EXPECT_EQ(KR_CancelWait(0), 0);  // no wait runs
    EXPECT_EQ(KR_SetPollInterval(KR_POLL_INTERVAL_MIN - 1), -1);
    EXPECT_EQ(KR_SetPollInterval(KR_POLL_INTERVAL_MAX + 1), -1);
    EXPECT_EQ(KR_SetPollInterval(KR_POLL_INTERVAL_MIN), 1);
}

// Timeout 0 is one round: every technology asked for, polled once, with its search mode.
TEST_F(CardEventsTest, TimeoutZeroPollsOneRoundOfEveryTechnology) {
    CardBuffer card;
    EXPECT_EQ(KR_WaitForCard(0, KR_TECH_ALL, 0, card.card()), 0);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NO_CARD);
    const std::vector<Bytes> want = {H("20 41"),
                                     H("38 52 01"),
                                     H("20 42"),
                                     H("5F 01 00 08 01 08"),
                                     H("20 31 00"),
                                     H("70"),
                                     H("C1 00 00 02 00 FF FF 00 00")};
    auto sent = Sent();
    EXPECT_EQ(sent, want);
    EXPECT_TRUE(card.UntouchedFrom(4));
    // One technology: its search mode once, then only its poll each round.
    ASSERT_EQ(KR_SetPollInterval(10), 1);
    EXPECT_EQ(KR_WaitForCard(0, KR_TECH_ISO15693, 100, card.card()), 0);
    sent = Sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], H("20 31 00"));
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i], H("70")) << i;
    // Rounds an interval apart, not a busy loop: about 10 in 100 ms.
    EXPECT_LE(sent.size(), 16u);
}

TEST_F(CardEventsTest, ACardArrivingDuringTheWaitEndsIt) {
    std::thread later([this] {
        std::this_thread::sleep_for(150ms);
        Place("ntag213", "uid=04AABBCCDDEEFF");
    });
    CardBuffer card;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_A | KR_TECH_ISO15693, 5000, card.card()), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
    later.join();
    EXPECT_EQ(card.Uid(), H("04AABBCCDDEEFF"));
}

TEST_F(CardEventsTest, CancelFromAnotherThreadEndsAWaitWithoutTimeout) {
    std::atomic<int> result{99};
    CardBuffer card;
    std::thread waiter([&] { result = KR_WaitForCard(0, KR_TECH_TYPE_A, -1, card.card()); });
    // Let it poll a few rounds, then cancel until it has seen it.
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(result.load(), 99);
    int ended = 0;
    for (int i = 0; i < 100 && ended == 0; ++i) {
        ended = KR_CancelWait(0);
        if (!ended) std::this_thread::sleep_for(5ms);
    }
    waiter.join();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(result.load(), KR_WAIT_CANCELLED);
    EXPECT_TRUE(card.UntouchedFrom(4));
    // A cancellation before a wait does not end the wait that starts after it.
    EXPECT_EQ(KR_CancelWait(0), 0);
    Place("mfc1k");
    EXPECT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_A, 500, card.card()), 1);
    // A removal wait ends the same way.
    result = 99;
    std::thread remover([&] { result = KR_WaitForCardRemoval(0, card.card(), -1); });
    for (int i = 0; i < 200 && KR_CancelWait(0) == 0; ++i) std::this_thread::sleep_for(5ms);
    remover.join();
    EXPECT_EQ(result.load(), KR_WAIT_CANCELLED);
}

// A halted card still answers WUPA: it has not left. Its leaving is seen after the misses.
TEST_F(CardEventsTest, RemovalCountsAHaltedCardAsPresentAndSeesItLeave) {
    Place("mfc1k");
    CardBuffer card;
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_A, 0, card.card()), 1);
    ASSERT_EQ(KR_CardHalt(0), 1);
    reader.ClearRequests();
    ASSERT_EQ(KR_SetPollInterval(20), 1);
    EXPECT_EQ(KR_WaitForCardRemoval(0, card.card(), 200), 0);
    auto sent = Sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], H("20 41"));
    EXPECT_EQ(sent[1], H("22 52"));
    EXPECT_EQ(sent[2], H("25") + kMfcUid);  // selected by its UID
    std::thread away([this] {
        std::this_thread::sleep_for(100ms);
        reader.RemoveCards();
    });
    EXPECT_EQ(KR_WaitForCardRemoval(0, card.card(), 5000), 1);
    away.join();
    // The last KR_REMOVAL_MISSES rounds found no card: a WUPA each, refused.
    sent = Sent();
    ASSERT_GE(sent.size(), static_cast<size_t>(KR_REMOVAL_MISSES));
    for (size_t i = sent.size() - KR_REMOVAL_MISSES; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], H("22 52"));
}

// A halted Type B card and a quiet ISO 15693 tag are still there too: WUPB and the addressed
// Reset to Ready reach them.
TEST_F(CardEventsTest, HaltedAndQuietCardsOfTheOtherTechnologiesArePresent) {
    ASSERT_EQ(KR_SetPollInterval(10), 1);
    Place("typeb", "pupi=A1B2C3D4");
    CardBuffer b;
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_B, 0, b.card()), 1);
    ASSERT_EQ(KR_TypeB_Halt(0, b->pupi), 1);
    EXPECT_EQ(KR_WaitForCardRemoval(0, b.card(), 100), 0);
    reader.RemoveCards();
    Place("iso15693", "uid=01020304100104E0");
    CardBuffer v;
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_ISO15693, 0, v.card()), 1);
    ASSERT_EQ(KR_ISO15693_Stay_Quiet(0, v->uid), 1);
    reader.ClearRequests();
    EXPECT_EQ(KR_WaitForCardRemoval(0, v.card(), 100), 0);
    const auto sent = Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1], H("73 22") + kSlixUid);
    // Quiet, it does not answer the inventory of a new wait: only the removal's poll reaches it.
    ASSERT_EQ(KR_ISO15693_Stay_Quiet(0, v->uid), 1);
    EXPECT_EQ(KR_WaitForCard(0, KR_TECH_ISO15693, 0, v.card()), 0);
}

// Another Type A card in the field does not stand in for the one that left.
TEST_F(CardEventsTest, RemovalWatchesThatCardAmongOthers) {
    Place("mfc1k");
    CardBuffer card;
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_A, 0, card.card()), 1);
    {
        std::lock_guard<std::recursive_mutex> g(reader.mutex());
        reader.field().clear();
    }
    Place("ntag215", "uid=04112233445566");
    ASSERT_EQ(KR_SetPollInterval(10), 1);
    EXPECT_EQ(KR_WaitForCardRemoval(0, card.card(), 2000), 1);
}

// An edge card answers one poll in three: found within a few rounds, and never taken as gone.
TEST_F(CardEventsTest, ACardAtTheEdgeOfTheFieldDoesNotFlicker) {
    for (const char* kind : {"mfc1k", "iso15693", "felica", "typeb"}) {
        SCOPED_TRACE(kind);
        reader.RemoveCards();
        Place(kind, "edge");
        ASSERT_EQ(KR_SetPollInterval(10), 1);
        CardBuffer card;
        ASSERT_EQ(KR_WaitForCard(0, KR_TECH_ALL, 1000, card.card()), 1);
        EXPECT_EQ(KR_WaitForCardRemoval(0, card.card(), 300), 0);
        reader.RemoveCards();
        EXPECT_EQ(KR_WaitForCardRemoval(0, card.card(), 1000), 1);
    }
    // At one poll in four it misses three in a row: gone, then back.
    Place("mfc1k", "edge=4");
    CardBuffer card;
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_A, 1000, card.card()), 1);
    EXPECT_EQ(KR_WaitForCardRemoval(0, card.card(), 1000), 1);
}

// Several technologies in the field at once: the round's order (A, B, ISO 15693, FeliCa) picks
// the first, a narrower set the others; each leaves on its own.
TEST_F(CardEventsTest, SeveralCardsOfDifferentTechnologies) {
    Place("mfc1k");
    Place("iso15693", "uid=01020304100104E0");
    Place("felica");
    CardBuffer a, v, f;
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_ALL, 0, a.card()), 1);
    EXPECT_EQ(a->technology, KR_TECH_TYPE_A);
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_ISO15693 | KR_TECH_FELICA, 0, v.card()), 1);
    EXPECT_EQ(v->technology, KR_TECH_ISO15693);
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_FELICA, 0, f.card()), 1);
    EXPECT_EQ(f.Uid(), kFelicaIdm);
    ASSERT_EQ(KR_SetPollInterval(10), 1);
    {
        std::lock_guard<std::recursive_mutex> g(reader.mutex());
        auto& field = reader.field();
        field.erase(field.begin() + 1);  // the ISO 15693 tag leaves
    }
    EXPECT_EQ(KR_WaitForCardRemoval(0, v.card(), 1000), 1);
    EXPECT_EQ(KR_WaitForCardRemoval(0, a.card(), 100), 0);
    EXPECT_EQ(KR_WaitForCardRemoval(0, f.card(), 100), 0);
}

// The kinds across the simulator's cards, and the probes behind them. The card stays activated.
TEST_F(CardEventsTest, IdentificationTableAcrossTheSimulatorsCards) {
    struct Case {
        const char* kind;
        const char* options;
        const char* name;
    };
    const Case cases[] = {
        {"mfc1k", "", "MIFARE Classic 1K"},
        {"mfc4k", "", "MIFARE Classic 4K"},
        {"ul", "", "MIFARE Ultralight"},
        {"ulc", "", "MIFARE Ultralight C"},
        {"ntag213", "", "NTAG213"},
        {"ntag215", "", "NTAG215"},
        {"ntag216", "", "NTAG216"},
        {"mfp", "level=3", "MIFARE Plus"},
        {"mfp", "level=2", "MIFARE Plus"},
        {"iso14443-4", "", "MIFARE DESFire"},
        {"iso14443-4", "ats=0578807002", "ISO 14443-4 card"},
        {"typeb", "", "ISO 14443-4 Type B card"},
        {"at88rf020", "", "Type B card"},
        {"iso15693", "", "ISO 15693 tag"},
        {"iso15693", "uid=01020304100104E0", "ISO 15693 (NXP ICODE SLIX)"},
        {"iso15693", "uid=01020304080104E0", "ISO 15693 (NXP ICODE SLIX2)"},
        {"iso15693", "uid=01020304000104E0", "ISO 15693 (NXP ICODE SLI)"},
        {"st25dv", "", "ISO 15693 (ST25DV)"},
        {"felica", "", "FeliCa"},
        {"felica", "pmm=03F04B024F4993FF", "FeliCa Lite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ":" + c.options);
        reader.RemoveCards();
        Place(c.kind, c.options);
        CardBuffer card;
        ASSERT_EQ(KR_WaitForCard(0, KR_TECH_ALL, 0, card.card()), 1);
        ASSERT_EQ(KR_IdentifyCard(0, card.card()), 1);
        EXPECT_STREQ(card->kindName, c.name);
        EXPECT_STREQ(KindName(card->kind), c.name);
        EXPECT_TRUE(card.UntouchedFrom(sizeof(KR_CardInfo)));
    }
}

// The Ultralight C: GET_VERSION refused (the tag drops out), woken and selected again, page 41
// read, and left selected.
TEST_F(CardEventsTest, UltralightCIsToldByItsMemoryAndLeftSelected) {
    Place("ulc", "uid=04010203040506");
    CardBuffer card;
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_A, 0, card.card()), 1);
    reader.ClearRequests();
    ASSERT_EQ(KR_IdentifyCard(0, card.card()), 1);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0][0], 0xC0);  // GET_VERSION, passed through
    EXPECT_EQ(sent[0].back(), 0x60);
    EXPECT_EQ(sent[1], H("22 52"));              // woken again
    EXPECT_EQ(sent[2], H("25 04010203040506"));  // and selected
    EXPECT_EQ(sent[3], H("29 29"));              // page 41
    unsigned char page[16];
    EXPECT_EQ(KR_UltraLightRead(0, 4, page), 1);
    // A plain Ultralight refuses page 41 and is selected once more.
    reader.RemoveCards();
    Place("ul", "uid=04010203040507");
    ASSERT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_A, 0, card.card()), 1);
    ASSERT_EQ(KR_IdentifyCard(0, card.card()), 1);
    EXPECT_EQ(card->kind, KR_KIND_MIFARE_ULTRALIGHT);
    EXPECT_EQ(KR_UltraLightRead(0, 4, page), 1);
    // A card that has left: 0, and the description unchanged.
    reader.RemoveCards();
    card->kind = KR_KIND_MIFARE_ULTRALIGHT_FAMILY;
    EXPECT_EQ(KR_IdentifyCard(0, card.card()), 0);
    EXPECT_EQ(card->kind, KR_KIND_MIFARE_ULTRALIGHT_FAMILY);
}

// Pure: the ATQA/SAK table and the other identifications from data in hand.
TEST(CardKindTable, FromActivationData) {
    struct A {
        Bytes atqa;
        uint8_t sak;
        int kind;
    };
    const A typeA[] = {
        {H("04 00"), 0x09, KR_KIND_MIFARE_CLASSIC_MINI},
        {H("04 00"), 0x08, KR_KIND_MIFARE_CLASSIC_1K},
        {H("44 00"), 0x08, KR_KIND_MIFARE_CLASSIC_1K},
        {H("02 00"), 0x18, KR_KIND_MIFARE_CLASSIC_4K},
        {H("42 00"), 0x18, KR_KIND_MIFARE_CLASSIC_4K},
        {H("04 00"), 0x88, KR_KIND_MIFARE_CLASSIC_1K},
        {H("44 00"), 0x00, KR_KIND_MIFARE_ULTRALIGHT_FAMILY},
        {H("04 00"), 0x10, KR_KIND_MIFARE_PLUS},
        {H("02 00"), 0x11, KR_KIND_MIFARE_PLUS},
        {H("44 03"), 0x20, KR_KIND_ISO14443_4},
        {H("04 00"), 0x28, KR_KIND_MIFARE_CLASSIC_1K},
        {H("02 00"), 0x38, KR_KIND_MIFARE_CLASSIC_4K},
        {H("04 00"), 0x00, KR_KIND_TYPE_A},
        {H("04 00"), 0x24, KR_KIND_ISO14443_4},
        {H("04 00"), 0x40, KR_KIND_TYPE_A},
    };
    for (const A& a : typeA)
        EXPECT_EQ(TypeAKind(a.atqa.data(), a.sak), a.kind)
            << std::hex << int(a.atqa[0]) << " " << int(a.atqa[1]) << " sak " << int(a.sak);
    struct V {
        Bytes version;
        int kind;
    };
    const V versions[] = {
        {H("0004040201000F03"), KR_KIND_NTAG213},
        {H("0004040201001103"), KR_KIND_NTAG215},
        {H("0004040201001303"), KR_KIND_NTAG216},
        {H("0004030101000B03"), KR_KIND_MIFARE_ULTRALIGHT_EV1},
        {H("0004040201001503"), KR_KIND_UNKNOWN},
        {H("0005040201000F03"), KR_KIND_UNKNOWN},
        {H("00040402010F"), KR_KIND_UNKNOWN},
    };
    for (const V& v : versions) EXPECT_EQ(VersionKind(v.version.data(), v.version.size()), v.kind);
    const Bytes desfireAtqa = H("44 03"), otherAtqa = H("04 00");
    EXPECT_EQ(AtsKind(H("0675778102 80").data(), 6, desfireAtqa.data()), KR_KIND_MIFARE_DESFIRE);
    EXPECT_EQ(AtsKind(H("0675778102 80").data(), 6, otherAtqa.data()), KR_KIND_ISO14443_4);
    EXPECT_EQ(AtsKind(H("0C75778002 C1052F2F01BCD6").data(), 12, otherAtqa.data()),
              KR_KIND_MIFARE_PLUS);
    EXPECT_EQ(AtsKind(H("0978807002 C1052F2F").data(), 9, otherAtqa.data()), KR_KIND_MIFARE_PLUS);
    EXPECT_EQ(AtsKind(H("05788070 02").data(), 5, otherAtqa.data()), KR_KIND_ISO14443_4);
    EXPECT_EQ(AtsKind(H("20").data(), 1, otherAtqa.data()), KR_KIND_ISO14443_4);  // TL past the end
    EXPECT_EQ(AtqbKind(H("50 00000000 00000000 008171").data()), KR_KIND_ISO14443_4_B);
    EXPECT_EQ(AtqbKind(H("50 00000000 00000000 008001").data()), KR_KIND_TYPE_B);
    EXPECT_EQ(Iso15693Kind(H("01020304100104E0").data(), -1), KR_KIND_ICODE_SLIX);
    EXPECT_EQ(Iso15693Kind(H("01020304180104E0").data(), -1), KR_KIND_ISO15693);
    EXPECT_EQ(Iso15693Kind(H("01020304100204E0").data(), -1), KR_KIND_ISO15693);
    EXPECT_EQ(Iso15693Kind(H("1A2B3C4D5E2402E0").data(), -1), KR_KIND_ST25DV);
    EXPECT_EQ(Iso15693Kind(H("1A2B3C4D5E2402E0").data(), 0x30), KR_KIND_ISO15693);
    EXPECT_EQ(Iso15693Kind(H("1A2B3C4D5E0007E0").data(), -1), KR_KIND_TAGIT);
    EXPECT_EQ(FelicaKind(H("03014B024F4993FF").data()), KR_KIND_FELICA);
    EXPECT_EQ(FelicaKind(H("03F04B024F4993FF").data()), KR_KIND_FELICA_LITE);
    EXPECT_STREQ(KindName(-1), "unknown");
    EXPECT_STREQ(KindName(KR_KIND_FELICA_LITE_S + 1), "unknown");
    EXPECT_STREQ(KindName(KR_KIND_MIFARE_ULTRALIGHT_C), "MIFARE Ultralight C");
    for (int k = 0; k <= KR_KIND_FELICA_LITE_S; ++k)
        EXPECT_LT(std::strlen(KindName(k)), static_cast<size_t>(KR_CARD_KIND_NAME_SIZE));
}

// Two TCP readers, a wait on each from its own thread: each gets its own card, and a
// cancellation of one leaves the other waiting.
TEST(CardEventsReaders, WaitsOnTwoReadersRunInParallel) {
    struct Net {
        explicit Net(int n) : host("127.0." + std::to_string(n) + ".7"), id(n * 256 + 7) {
            reader.AnswerAnyAddress(true);
        }
        std::string host;
        int id;
        sim::Reader reader;
        sim::TcpTransport tcp{reader};
    };
    Net one(31), two(32);
    for (Net* n : {&one, &two}) {
        ASSERT_TRUE(n->tcp.Start(n->host));
        ASSERT_EQ(KR_TCPIPConnectReader(n->host.c_str(), n->tcp.Port()), n->id);
    }
    CardBuffer a, b;
    std::atomic<int> ra{99}, rb{99};
    std::thread ta([&] { ra = KR_WaitForCard(one.id, KR_TECH_TYPE_A, -1, a.card()); });
    std::thread tb([&] { rb = KR_WaitForCard(two.id, KR_TECH_FELICA, -1, b.card()); });
    std::this_thread::sleep_for(100ms);
    two.reader.AddCard(sim::MakeCard("felica", ""));
    tb.join();
    EXPECT_EQ(rb.load(), 1);
    EXPECT_EQ(b.Uid(), kFelicaIdm);
    EXPECT_EQ(ra.load(), 99);  // the other reader still waits
    EXPECT_EQ(KR_CancelWait(two.id), 0);
    one.reader.AddCard(sim::MakeCard("mfc1k", ""));
    ta.join();
    EXPECT_EQ(ra.load(), 1);
    EXPECT_EQ(a.Uid(), kMfcUid);
    // Cancelling one reader's wait ends only that one.
    ra = rb = 99;
    ta = std::thread([&] { ra = KR_WaitForCard(one.id, KR_TECH_ISO15693, -1, a.card()); });
    tb = std::thread([&] { rb = KR_WaitForCardRemoval(two.id, b.card(), -1); });
    for (int i = 0; i < 200 && KR_CancelWait(one.id) == 0; ++i) std::this_thread::sleep_for(5ms);
    ta.join();
    EXPECT_EQ(ra.load(), KR_WAIT_CANCELLED);
    EXPECT_EQ(rb.load(), 99);
    two.reader.RemoveCards();
    tb.join();
    EXPECT_EQ(rb.load(), 1);
    KR_TCPIPDisConnetAllReader();
}

// The simulator's timed scripts, read and run.
TEST(SimSchedule, ScriptsParseOrSayWhy) {
    struct Case {
        const char* text;
        bool ok;
        int present, period, start, count;
    };
    const Case cases[] = {
        {"mfc1k@2s/5s", true, 2000, 5000, 0, 0},
        {"ntag215:uid=04112233445566,edge@300ms/1s+100msx50", true, 300, 1000, 100, 50},
        {"felica@1ms/2ms", true, 1, 2, 0, 0},
        {"mfc1k@5s/5s", false, 0, 0, 0, 0},
        {"mfc1k@2/5s", false, 0, 0, 0, 0},
        {"mfc1k@2s", false, 0, 0, 0, 0},
        {"mfc1k", false, 0, 0, 0, 0},
        {"@1s/2s", false, 0, 0, 0, 0},
        {"mfc1k@1s/2sx0", false, 0, 0, 0, 0},
        {"mfc1k@1s/2s+", false, 0, 0, 0, 0},
        {"mfc1k@1s/2s junk", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        sim::CardSchedule s;
        std::string why;
        EXPECT_EQ(sim::ParseSchedule(c.text, s, why), c.ok) << c.text << ": " << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(s.presentMs, c.present) << c.text;
        EXPECT_EQ(s.periodMs, c.period) << c.text;
        EXPECT_EQ(s.startMs, c.start) << c.text;
        EXPECT_EQ(s.count, c.count) << c.text;
    }
    sim::CardSchedule s;
    std::string why;
    ASSERT_TRUE(sim::ParseSchedule("ntag215:uid=04112233445566,edge@300ms/1s", s, why));
    EXPECT_EQ(s.kind, "ntag215");
    EXPECT_EQ(s.options, "uid=04112233445566,edge");
}

// A card on a script of two visits: arrival, leaving, arrival, leaving, then an empty field. The
// card keeps its memory between its visits.
TEST_F(CardEventsTest, AScriptedCardComesAndGoes) {
    sim::Scheduler scheduler(reader);
    sim::CardSchedule schedule;
    std::string why;
    ASSERT_TRUE(sim::ParseSchedule("ntag213:uid=04AABBCCDDEEFF@250ms/500msx2", schedule, why))
        << why;
    ASSERT_TRUE(scheduler.Add(schedule, &why)) << why;
    ASSERT_EQ(KR_SetPollInterval(10), 1);
    const unsigned char page[4] = {1, 2, 3, 4};
    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit);
        CardBuffer card;
        ASSERT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_A, 2000, card.card()), 1);
        EXPECT_EQ(card.Uid(), H("04AABBCCDDEEFF"));
        unsigned char data[16];
        if (visit == 0) {
            EXPECT_EQ(KR_UltraLightWrite(0, 8, page), 1);
        }
        if (visit == 1) {
            ASSERT_EQ(KR_UltraLightRead(0, 8, data), 1);
            EXPECT_EQ(Bytes(data, data + 4), Bytes(page, page + 4));
        }
        EXPECT_EQ(KR_WaitForCardRemoval(0, card.card(), 2000), 1);
    }
    CardBuffer none;
    EXPECT_EQ(KR_WaitForCard(0, KR_TECH_TYPE_A, 700, none.card()), 0);
    EXPECT_EQ(scheduler.Arrivals(), 2);
    EXPECT_EQ(scheduler.Stop(), 1);
}

}  // namespace
}  // namespace kr::test
