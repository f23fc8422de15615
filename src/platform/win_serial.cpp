// SPDX-License-Identifier: MIT
#include <windows.h>

#include <cerrno>

#include "platform/serial_port.h"
#include "platform/win_error.h"

namespace kr::platform {
namespace {

constexpr DWORD kInputQueue = 2048;
constexpr DWORD kOutputQueue = 1024;
constexpr DWORD kReadCompletionMs = 1000;  // a read of bytes already queued completes at once

HANDLE H(void* h) { return static_cast<HANDLE>(h); }

// Waits for an overlapped operation for at most ms; on timeout it is cancelled. The bytes
// transferred, or -1.
long Finish(HANDLE h, OVERLAPPED& ov, DWORD ms) {
    DWORD n = 0;
    if (WaitForSingleObject(ov.hEvent, ms) != WAIT_OBJECT_0) {
        CancelIo(h);
        // The cancelled operation (or one that completed meanwhile) ends before ov is reused.
        if (!GetOverlappedResult(h, &ov, &n, TRUE)) return -1;
        return static_cast<long>(n);
    }
    if (!GetOverlappedResult(h, &ov, &n, FALSE)) return -1;
    return static_cast<long>(n);
}

}  // namespace

int SerialPort::Open(const char* path, int baud) {
    Close();
    if (path == nullptr || *path == '\0') return ENOENT;
    if (baud <= 0) return EINVAL;
    // Not shared, existing devices only; overlapped so that no wait is unbounded.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return SetErrnoFromLastError();
    int err = 0;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    SetupComm(h, kInputQueue, kOutputQueue);
    if (!GetCommState(h, &dcb)) {
        err = SetErrnoFromLastError();
    } else {
        dcb.BaudRate = static_cast<DWORD>(baud);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        // 0x11 and 0x13 are ordinary bytes of a binary frame; hardware flow control stays as the
        // driver had it.
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        if (!SetCommState(h, &dcb)) err = SetErrnoFromLastError();
    }
    // A read takes what is queued and returns at once: the waits are on the receive event.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.WriteTotalTimeoutConstant = 0;
    if (err == 0 && (!SetCommTimeouts(h, &t) || !SetCommMask(h, EV_RXCHAR))) {
        err = SetErrnoFromLastError();
    }
    HANDLE io = err == 0 ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
    HANDLE comm = err == 0 ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
    if (err == 0 && (!io || !comm)) err = SetErrnoFromLastError();
    if (err != 0) {
        if (io) CloseHandle(io);
        if (comm) CloseHandle(comm);
        CloseHandle(h);
        return err;
    }
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    handle_ = h;
    ioEvent_ = io;
    commEvent_ = comm;
    return 0;
}

bool SerialPort::IsOpen() const { return handle_ != nullptr; }

void SerialPort::Close() {
    if (!handle_) return;
    CancelIo(H(handle_));
    CloseHandle(H(handle_));
    CloseHandle(H(ioEvent_));
    CloseHandle(H(commEvent_));
    handle_ = ioEvent_ = commEvent_ = nullptr;
}

void SerialPort::DiscardInput() {
    if (handle_) PurgeComm(H(handle_), PURGE_RXCLEAR | PURGE_RXABORT);
}

void SerialPort::DiscardOutput() {
    if (handle_) PurgeComm(H(handle_), PURGE_TXCLEAR | PURGE_TXABORT);
}

int SerialPort::Waiting() const {
    if (!handle_) return -1;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(H(handle_), &errors, &stat)) {
        SetErrnoFromLastError();
        return -1;
    }
    return static_cast<int>(stat.cbInQue);
}

int SerialPort::Write(const uint8_t* bytes, size_t count, int writeTimeoutMs) {
    if (!handle_) return -1;
    OVERLAPPED ov{};
    ov.hEvent = H(ioEvent_);
    ResetEvent(ov.hEvent);
    DWORD n = 0;
    long done = -1;
    if (WriteFile(H(handle_), bytes, static_cast<DWORD>(count), &n, &ov)) {
        done = static_cast<long>(n);
    } else if (GetLastError() == ERROR_IO_PENDING) {
        done = Finish(H(handle_), ov, static_cast<DWORD>(writeTimeoutMs > 0 ? writeTimeoutMs : 0));
    }
    if (done != static_cast<long>(count)) {
        SetErrnoFromLastError();
        DWORD errors = 0;
        ClearCommError(H(handle_), &errors, nullptr);
        return -1;
    }
    return static_cast<int>(done);
}

int SerialPort::Read(uint8_t* buf, size_t n) {
    if (!handle_) return -1;
    if (n == 0) return 0;
    OVERLAPPED ov{};
    ov.hEvent = H(ioEvent_);
    ResetEvent(ov.hEvent);
    DWORD got = 0;
    long r = -1;
    if (ReadFile(H(handle_), buf, static_cast<DWORD>(n), &got, &ov)) {
        r = static_cast<long>(got);
    } else if (GetLastError() == ERROR_IO_PENDING) {
        r = Finish(H(handle_), ov, kReadCompletionMs);
    }
    if (r < 0) {
        SetErrnoFromLastError();
        DWORD errors = 0;
        ClearCommError(H(handle_), &errors, nullptr);
    }
    return static_cast<int>(r);
}

SerialPort::WaitResult SerialPort::WaitReadable(int ms) const {
    if (!handle_) return WaitResult::Closed;
    int waiting = Waiting();
    if (waiting < 0) return WaitResult::Closed;
    if (waiting > 0) return WaitResult::Ready;
    if (ms <= 0) return WaitResult::Timeout;
    OVERLAPPED ov{};
    ov.hEvent = H(commEvent_);
    ResetEvent(ov.hEvent);
    DWORD mask = 0;
    if (!WaitCommEvent(H(handle_), &mask, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) return WaitResult::Closed;
        // A byte that came in just before the wait began raises no event of its own.
        waiting = Waiting();
        DWORD r = WAIT_TIMEOUT;
        if (waiting == 0) r = WaitForSingleObject(ov.hEvent, static_cast<DWORD>(ms));
        if (r != WAIT_OBJECT_0) {
            // Setting the mask again ends the pending wait; it completes before ov goes away.
            SetCommMask(H(handle_), EV_RXCHAR);
            DWORD n = 0;
            GetOverlappedResult(H(handle_), &ov, &n, TRUE);
        }
    }
    waiting = Waiting();
    if (waiting < 0) return WaitResult::Closed;
    return waiting > 0 ? WaitResult::Ready : WaitResult::Timeout;
}

}  // namespace kr::platform
