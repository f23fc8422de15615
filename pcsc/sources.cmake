# SPDX-License-Identifier: MIT
# The PC/SC handler's sources, for its own build (pcsc/) and the fuzz target's (fuzz/).
set(KREADER_PCSC_SOURCES)
foreach(f atr.cpp capabilities.cpp card_felica.cpp card_iso15693.cpp card_iso4.cpp
    card_mifare.cpp control.cpp device.cpp device_name.cpp ifdhandler.cpp polling.cpp pseudo_apdu.cpp
    sam_slot.cpp)
  list(APPEND KREADER_PCSC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${f})
endforeach()
