// Pieces the upload tests share: the program's network start, loopback addresses of a test's
// own, and a provider stand-in with one account and one upload server. Their source files are
// TempFile (tests/support/TempDir.h).
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/transfer/CIcmpPing.h"
#include "client/transfer/Protocol.h"
#include "framework/CString.h"
#include "provider/Provider.h"
#include "tests/support/TempDir.h"

namespace upload_test {

// With the stand-in's control replies in pieces (FERRANT_REPLY_PIECES), each failure names the
// seed that repeats them.
struct PiecesSeedOnFailure : testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.failed())
            std::printf("control replies were in pieces: FERRANT_REPLY_PIECES=%u repeats them\n",
                        provider::ReplyPiecesSeed());
    }
};

// Ways a file-server reply (249) may come that a reader must still take whole: in pieces of
// several sizes, and longer than its record (the header announcing the extra bytes).
struct ReplyShape {
    const char* name;
    provider::Fault fault;
};
inline std::vector<ReplyShape> FileServerReplyShapes() {
    const auto pieces = [](int bytes) {
        provider::Fault f;
        f.splitBytes = bytes;
        return f;
    };
    provider::Fault longer;
    longer.editReply = [](protocol::Bytes& reply) {
        reply.resize(reply.size() + 20, 0xAB);
        const uint32_t length = static_cast<uint32_t>(reply.size() - sizeof(protocol::PacketHeader));
        std::memcpy(reply.data() + 8, &length, sizeof length);
    };
    return {{"1-byte pieces", pieces(1)},
            {"7-byte pieces", pieces(7)},
            {"12-byte pieces", pieces(12)},
            {"28-byte pieces", pieces(28)},
            {"longer than its record", longer}};
}

// WinSock and the ping, started as the program starts them before any upload.
struct NetworkEnvironment : testing::Environment {
    void SetUp() override {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        CIcmpPing::Startup();
        if (provider::ReplyPiecesSeed()) {
            std::printf("control replies in pieces, seed %u\n", provider::ReplyPiecesSeed());
            testing::UnitTest::GetInstance()->listeners().Append(new PiecesSeedOnFailure);
        }
    }
    void TearDown() override { WSACleanup(); }
};

// The same for tests that show upload rows: their controls' classes too.
struct WindowNetworkEnvironment : NetworkEnvironment {
    void SetUp() override {
        NetworkEnvironment::SetUp();
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
    }
};

// The upload servers listen on fixed ports, so each test takes an address of its own: a
// listener of an earlier test that is still closing is never met.
class Addresses {
public:
    explicit Addresses(const char* prefix) : m_prefix(prefix) {}
    std::string Next() { return m_prefix + std::to_string(m_next++); }

private:
    std::string m_prefix;
    int m_next = 1;
};

inline CString Wide(const std::string& ascii) { return CString(std::wstring(ascii.begin(), ascii.end()).c_str()); }

// A stand-in with the account `userId` and one upload server on `address`; not started yet.
inline std::unique_ptr<provider::Provider> NewProvider(const std::string& address, const char* mail, uint64_t userId,
                                                       uint32_t serverId) {
    std::unique_ptr<provider::Provider> p(new provider::Provider);
    provider::UserAccount user;
    user.mail = mail;
    user.userId = userId;
    p->State().AddUser(user);
    protocol::ServerInfo server;
    server.serverId = serverId;
    server.host = address;
    server.port = protocol::kDataPort;
    p->State().AddServer(server);
    return p;
}

// The stand-in holds exactly the file's bytes for `fileId` now.
inline bool HoldsNow(provider::Provider& p, uint64_t fileId, const TempFile& file) {
    protocol::Bytes content;
    if (!p.State().Content(fileId, content)) return file.bytes.empty();
    return content.size() == file.bytes.size() && std::equal(content.begin(), content.end(), file.bytes.begin());
}

// The same once the stand-in has every byte (bounded wait).
inline bool HoldsExactly(provider::Provider& p, uint64_t fileId, const TempFile& file) {
    p.State().WaitForFinished(fileId, 10000);
    return HoldsNow(p, fileId, file);
}

}  // namespace upload_test
