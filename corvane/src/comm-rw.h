// Raw byte transfer between the client link and the packet layer.
#pragma once

// The client connection, or the open serial line; -1 when none.
extern int fennick_client_fd;

// Reads at most `size` bytes from the client. With ms >= 0 it first waits up to
// ms milliseconds for data. Returns the bytes read, 0 when nothing arrived, -1
// when no client is open, the read failed or the peer has closed its end.
int read_comm_line(unsigned char* buf, int size, int ms);
// Writes one whole frame of `len` bytes, or nothing when the link cannot take
// it now. Returns len, 0 when nothing was written, -1 when no client is open or
// the link failed (the client is then gone).
int write_comm_line(const unsigned char* data, int len);
// Bytes the link holds unread beyond what was already read (0 when unknown).
int comm_line_pending();
