// SPDX-License-Identifier: MIT
// Every function an export forwards to: the export layer (written from the header by
// cmake/exports.cmake into the build tree) includes this one file.
#pragma once

#include "api/library.h"
#include "cards/Untchinaidv2.h"
#include "cards/Untfelica.h"
#include "cards/Untiso14443.h"
#include "cards/Untiso14443b.h"
#include "cards/Untiso15693.h"
#include "cards/Untmifareplus.h"
#include "cards/Untntag.h"
#include "cards/Untsam.h"
#include "cards/Untsle4442.h"
#include "cards/Unttopaz.h"
#include "cards/card_events.h"
#include "cpucard/Untfmcos.h"
#include "cpucard/Untzt3m.h"
#include "crypto/Des3.h"
#include "link/Untfunction.h"
#include "link/hid_link.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "link/trace.h"
#include "ndef/Untndef.h"
#include "ndef/Untndefrw.h"
#include "reader/Untlcd.h"
#include "reader/Untreader.h"
