// SPDX-License-Identifier: MIT
#include "link/trace.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "link/errors.h"
#include "link/thread_safety.h"
#include "link/transport.h"

namespace kr {
namespace {

struct TraceSink {
    Mutex lock;
    FILE* file KR_GUARDED_BY(lock) = nullptr;
    bool owned KR_GUARDED_BY(lock) = false;
    std::atomic<bool> on{false};
    std::once_flag fromEnvironment;
};

TraceSink& Sink() {
    static TraceSink sink;
    return sink;
}

void CloseLocked(TraceSink& s) KR_REQUIRES(s.lock) {
    if (s.owned && s.file) std::fclose(s.file);
    s.file = nullptr;
    s.owned = false;
    s.on = false;
}

// Why a trace file did not open: the system's errno, and whether the path is a symbolic link.
struct OpenFailure {
    int err = 0;
    bool link = false;
};

// Opens a trace file to append to. The frames can carry card data, so a new file is readable by
// this user alone, and a symbolic link at the path is refused: the trace cannot be turned on
// another file. An existing file keeps its mode.
FILE* OpenTraceFile(const char* path, OpenFailure& why) {
#ifdef _WIN32
    FILE* f = std::fopen(path, "a");  // "e" (close on exec) is glibc's
    if (!f) why.err = errno;
    return f;
#else
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why.err = errno;
        // Told apart by lstat: systems refuse the link with ELOOP or with EMLINK.
        struct stat st {};
        why.link = lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
        return nullptr;
    }
    FILE* f = fdopen(fd, "a");
    if (!f) {
        why.err = errno;
        ::close(fd);
    }
    return f;
#endif
}

// 1, or 0 when the file cannot be opened (why says why).
int OpenLocked(TraceSink& s, const char* target, OpenFailure& why) KR_REQUIRES(s.lock) {
    CloseLocked(s);
    if (target == nullptr || *target == '\0') return 1;
    if (std::strcmp(target, "stderr") == 0) {
        s.file = stderr;
    } else {
        s.file = OpenTraceFile(target, why);
        if (!s.file) return 0;
        s.owned = true;
    }
    s.on = true;
    return 1;
}

// KREADER_TRACE is read once, before the first frame or the first KR_SetTrace. A file that
// cannot be opened leaves the trace off: no command has asked for it, so none is told.
void ReadEnvironment(TraceSink& s) {
    std::call_once(s.fromEnvironment, [&s] {
        const char* target = std::getenv("KREADER_TRACE");
        if (target == nullptr) return;
        MutexLock g(s.lock);
        OpenFailure why;
        OpenLocked(s, target, why);
    });
}

const char* LinkName(LinkMode mode) {
    switch (mode) {
        case LinkSerial:
            return "serial";
        case LinkUsbHid:
            return "usbhid";
        case LinkTcp:
            return "tcp";
        case LinkNone:
            break;
    }
    return "none";
}

}  // namespace

int SetTrace(const char* target) {
    TraceSink& s = Sink();
    ReadEnvironment(s);
    MutexLock g(s.lock);
    OpenFailure why;
    if (OpenLocked(s, target, why)) return 1;
    if (why.link) {
        // The system's text for the errno ("Too many levels of symbolic links") would mislead.
        SetError(ErrorKind::System, "cannot open the trace file %s: it is a symbolic link", target);
        LastError().sysErrno = why.err;
    } else {
        SetSystemError(why.err, "cannot open the trace file %s", target);
    }
    return 0;
}

size_t FormatTraceLine(char* out, size_t cap, TraceDirection direction, const char* link,
                       int readerId, const uint8_t* frame, size_t length, const Secrets* secrets,
                       size_t payloadOffset, size_t checkIndex, uint64_t elapsedUs) {
    if (cap == 0) return 0;
    int n = std::snprintf(out, cap, "%s %s reader=%d +%lluus",
                          direction == TraceDirection::Sent ? "send" : "recv", link, readerId,
                          static_cast<unsigned long long>(elapsedUs));
    size_t o = n > 0 ? static_cast<size_t>(n) : 0;
    static const char* kHex = "0123456789ABCDEF";
    // The check byte is the XOR of the frame, secrets included: it is hidden along with them.
    const bool masked = secrets && !secrets->empty();
    // A byte takes three characters, and o + 4 < cap also keeps room for the terminator. If
    // snprintf was cut short, o is already at least cap and the loop is skipped: cap 16 with a
    // 30-character prefix ends with o = 15.
    for (size_t i = 0; i < length && o + 4 < cap; ++i) {
        out[o++] = ' ';
        const bool hidden = masked && ((i >= payloadOffset && secrets->covers(i - payloadOffset)) ||
                                       i == checkIndex);
        out[o++] = hidden ? '*' : kHex[frame[i] >> 4];
        out[o++] = hidden ? '*' : kHex[frame[i] & 15];
    }
    if (o >= cap) o = cap - 1;
    out[o] = '\0';
    return o;
}

bool TraceOn() {
    TraceSink& s = Sink();
    ReadEnvironment(s);
    return s.on.load(std::memory_order_relaxed);
}

void TraceFrame(TraceDirection direction, const Transport& t, int readerId, const uint8_t* frame,
                size_t length, const Secrets* secrets, size_t payloadOffset, uint64_t elapsedUs) {
    if (!TraceOn()) return;
    TraceSink& s = Sink();
    char line[3 * kFrameBufferSize + 128];
    // The check byte: the last of a HID frame, the one before the end marker of a stream frame.
    const size_t tail = t.family() == FrameFamily::Hid ? 1 : 2;
    const size_t check = length >= tail ? length - tail : SIZE_MAX;
    FormatTraceLine(line, sizeof line, direction, LinkName(t.mode()), readerId, frame, length,
                    secrets, payloadOffset, check, elapsedUs);
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    const time_t seconds = now.tv_sec;  // tv_sec is not a time_t everywhere
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    MutexLock g(s.lock);
    if (!s.file) return;
    std::fprintf(s.file, "kreader %s.%06ld %s\n", stamp, static_cast<long>(now.tv_usec), line);
    std::fflush(s.file);
}

}  // namespace kr
