// libLintrax.so: one serial port behind an opaque object, with overlapped
// style bounded reads and writes and an optional notify thread that sets a
// caller's event when characters arrive. The functions keep C++ linkage:
// their callers bind them by the names of these signatures.
#pragma once

#include <cstdint>

// Null when out of memory.
void* CreateSerialIO();
// Lets what was written go out (at most the write time-out), stops the
// notify thread, closes the port, frees the object. Null is fine.
void DestroySerialIO(void* io);
// Opens "COMn" (or a device path) and sets 9600 8E1 without flow control.
bool SerInitPort(void* io, const char* port_name);
// stop_bits: 0 one, 1 one and a half, 2 two; parity: 0 none, 1 odd,
// 2 even, 3 mark, 4 space; flow: 0 none, 1 XON/XOFF both ways.
bool SerSetDCB(void* io, unsigned baud, unsigned byte_size, unsigned stop_bits, unsigned parity,
               unsigned flow);
// What has arrived, up to length bytes; 0 unless the notify thread runs.
// A read that finds nothing lets the notify thread watch again.
int SerReadAsync(void* io, char* buffer, int length);
// What has arrived, up to length bytes, at once; -1 on failure.
int SerReadSync(void* io, char* buffer, int length);
// 1 when every byte went out, 0 for a failed or short write.
int SerWrite(void* io, const char* buffer, int length);
// Starts the notify thread; event is an EventRegistry id of the caller.
bool SerStartOp(void* io, uint32_t event);
void SerStopOp(void* io);
// Pushes what is still buffered out to the device (notify thread running).
void SerFlush(void* io);
// True while the notify thread runs.
bool SerIsConnected(void* io);
