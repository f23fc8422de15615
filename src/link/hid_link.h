// USB HID reader list.
#pragma once

namespace kr {

struct HidLinkState {};

}  // namespace kr
