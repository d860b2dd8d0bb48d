/*
 * Drives the pty peer over a loopback TCP connection, with one text line out and one line back for
 * each request. The constructor connects and has the peer make a line for the COM port; the other
 * calls build a request, pass it through ask() and turn the answer into values or an exception.
 * ask() shares one buffer of unread bytes among them, so requests must follow one another on one
 * thread. The modem log functions stand apart from the connection and work on the file that the
 * preloaded shim writes.
 */
#include "PtyPeer.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane::wintest {

namespace {

// The header keeps the socket as a plain integer, so that those who include it do not pull in
// winsock2.h.
SOCKET asSocket(std::uintptr_t s)
{
    return static_cast<SOCKET>(s);
}

const char hexDigits[] = "0123456789abcdef";

}  // namespace

std::string requiredEnvironment(const char* name)
{
    // A variable that is set but empty counts as not set.
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set: run this program through tests/windows/with-peer");
    return value;
}

// Turns /tmp/a into Z:\tmp\a. The path must start at the root: without the first slash, Windows
// would take it relative to the current folder of drive Z.
std::wstring unixPathHere(const std::string& path)
{
    std::wstring wide = L"Z:";
    for (char c : path)
        wide.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

PtyPeer::PtyPeer(const std::string& com) : com_(com), socket_(static_cast<std::uintptr_t>(INVALID_SOCKET))
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("WSAStartup failed");
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        throw std::runtime_error("no socket for the pty peer");
    socket_ = static_cast<std::uintptr_t>(s);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::stoi(requiredEnvironment("KORVANE_PEER_PORT"))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot reach the pty peer: " + std::to_string(WSAGetLastError()));
    // Requests are a few bytes long and each waits for its answer, so they should go out at once
    // and not be held back to be joined with later ones.
    BOOL noDelay = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    // The link's name is in lower case: COM5 becomes com5, and the request names
    // KORVANE_PORTS_DIR/com5.
    std::string lower = com;
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string answer = ask("open " + requiredEnvironment("KORVANE_PORTS_DIR") + "/" + lower);
    if (answer.rfind("ok ", 0) != 0)
        throw std::runtime_error("the pty peer cannot make a line: " + answer);
}

PtyPeer::~PtyPeer()
{
    if (asSocket(socket_) != INVALID_SOCKET)
        ::closesocket(asSocket(socket_));
    // Balances the constructor's WSAStartup, and comes after the socket is closed because it ends
    // the use of Winsock.
    WSACleanup();
}

std::string PtyPeer::ask(const std::string& line)
{
    std::string out = line + "\n";
    if (::send(asSocket(socket_), out.data(), static_cast<int>(out.size()), 0) != static_cast<int>(out.size()))
        throw std::runtime_error("the pty peer went away");
    // TCP keeps no message borders, so an answer may come in pieces or with more behind it. Bytes
    // are gathered until there is a newline, and what follows it stays for the next call:
    // "ok\nrec" returns "ok" and leaves "rec".
    for (;;) {
        auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return answer;
        }
        char chunk[4096];
        int n = ::recv(asSocket(socket_), chunk, sizeof chunk, 0);
        // Zero means the peer closed the connection, a negative value that the call failed.
        if (n <= 0)
            throw std::runtime_error("the pty peer went away");
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

LineTermios PtyPeer::termios()
{
    std::string answer = ask("termios");
    if (answer.rfind("termios ", 0) != 0)
        throw std::runtime_error("the pty peer has no termios: " + answer);
    LineTermios t;
    // Skips the eight characters of "termios ". Each item after it is key=value: speed=9600 splits
    // at position 5 into speed and 9600. Unknown keys are ignored, and a field that is not named
    // keeps its zero or false.
    std::istringstream in(answer.substr(8));
    std::string item;
    while (in >> item) {
        auto eq = item.find('=');
        std::string key = item.substr(0, eq);
        int value = std::stoi(item.substr(eq + 1));
        if (key == "speed") t.speed = value;
        else if (key == "csize") t.csize = value;
        else if (key == "parenb") t.parenb = value;
        else if (key == "parodd") t.parodd = value;
        else if (key == "cstopb") t.cstopb = value;
        else if (key == "crtscts") t.crtscts = value;
        else if (key == "ixon") t.ixon = value;
        else if (key == "ixoff") t.ixoff = value;
        else if (key == "icanon") t.icanon = value;
        else if (key == "echo") t.echo = value;
    }
    return t;
}

void PtyPeer::send(const std::string& bytes)
{
    // Two hex digits for each byte, the high half first, so 0x2c goes as "2c". A newline or zero
    // among the bytes thus cannot cut the request line.
    std::string hex;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        hex.push_back(hexDigits[b >> 4]);
        hex.push_back(hexDigits[b & 15]);
    }
    std::string answer = ask("send " + hex);
    if (answer != "ok")
        throw std::runtime_error("the pty peer could not send: " + answer);
}

std::vector<SentByte> PtyPeer::received()
{
    std::string answer = ask("received");
    std::istringstream in(answer);
    std::string word;
    std::size_t count = 0;
    in >> word >> count;
    std::vector<SentByte> bytes;
    while (in >> word) {
        auto at = word.find('@');
        // Each word is the byte in hex, an @ and the time in decimal nanoseconds: 41@1000 is byte
        // 0x41 at 1000 ns.
        bytes.push_back({static_cast<unsigned char>(std::stoi(word.substr(0, at), nullptr, 16)),
                         std::stoll(word.substr(at + 1))});
    }
    if (word != "received" && bytes.size() != count)
        throw std::runtime_error("the pty peer's record is cut: " + answer);
    return bytes;
}

void PtyPeer::hangUp()
{
    std::string answer = ask("hangup");
    if (answer != "ok")
        throw std::runtime_error("the pty peer could not hang up: " + answer);
}

void PtyPeer::hold()
{
    if (std::string answer = ask("hold"); answer != "ok")
        throw std::runtime_error("the pty peer could not hold: " + answer);
}

void PtyPeer::take()
{
    if (std::string answer = ask("take"); answer != "ok")
        throw std::runtime_error("the pty peer could not take: " + answer);
}

std::vector<LineChange> modemLog()
{
    std::vector<LineChange> changes;
    // If there is no log yet, no line is read and the list comes back empty.
    std::ifstream in(std::filesystem::path(unixPathHere(requiredEnvironment("KORVANE_MODEM_LOG"))));
    std::string line;
    while (std::getline(in, line)) {
        long long sec = 0, nsec = 0;
        int pid = 0, fd = 0, dtr = 0, rts = 0;
        unsigned lines = 0;
        // A line counts only if all seven fields are read, so one without its lines= part is
        // passed over. The shim pads the nanoseconds to nine digits, so 12.000000005 gives 12 and
        // 5, together 12000000005 ns. The clock is CLOCK_MONOTONIC, as for SentByte, so the two
        // times can be compared.
        if (std::sscanf(line.c_str(), "%lld.%lld pid=%d fd=%d dtr=%d rts=%d lines=%x", &sec, &nsec, &pid, &fd, &dtr,
                        &rts, &lines) == 7)
            changes.push_back({sec * 1000000000LL + nsec, pid, fd, dtr != 0, rts != 0});
    }
    return changes;
}

void clearModemLog()
{
    // The temporary stream empties the file, or makes it, and closes it in the same statement. The
    // shim opens the log anew in append mode for each line, so its next one lands at the start of
    // the emptied file.
    std::ofstream(std::filesystem::path(unixPathHere(requiredEnvironment("KORVANE_MODEM_LOG"))), std::ios::trunc);
}

}  // namespace korvane::wintest
