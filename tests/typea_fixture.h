// SPDX-License-Identifier: MIT
// Fixture for the Type A tests: the simulated reader with card models in its field.
#pragma once
#include "card_iso14443_4.h"
#include "card_mifare.h"
#include "card_ultralight.h"
#include "identity.h"
#include "sim_fixture.h"

namespace kr::test {

inline const Bytes kTransportKey(6, 0xFF);

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TypeATest : public SimReaderTest {
  protected:
    // Puts a card of a registered kind into the field and returns its model.
    template <class T>
    T* Place(const char* kind, const char* options = "") {
        auto card = sim::MakeCard(kind, options);
        EXPECT_NE(card, nullptr) << kind;
        auto* model = dynamic_cast<T*>(card.get());
        reader.AddCard(std::move(card));
        return model;
    }
    // Request and one-step anticollision/select, as an application starts a session.
    void Activate(int mode = 0x26) {
        unsigned short atqa = 0;
        ASSERT_EQ(KR_RequestCard(0, mode, &atqa), 1);
        unsigned char sak = 0, len = 0, uid[10];
        ASSERT_GT(KR_AntiCollideAndSelect(0, 1, &sak, &len, uid), 0);
    }
    // Activation and key A authentication of the sector of block.
    void Open(int block, const Bytes& key = kTransportKey, int keyType = 0x60) {
        Activate();
        ASSERT_EQ(KR_KeyAuthorization(0, keyType, block, key.data()), 1);
    }
    // The status a reader refusal comes back as.
    static int Refusal(uint8_t status) { return static_cast<int8_t>(status); }
    void Fail(sim::Fault::Kind kind, int value = 0) { reader.InjectFault({kind, value, {}}); }
};

}  // namespace kr::test
