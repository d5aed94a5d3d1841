/*
 * Picks an upload server from server-list records by handing icmp::ChooseByPing each record's load
 * and a callback that pings its host over ICMP. ServerPinger holds the ping function as a
 * replaceable static, defaulting to PingWithIcmp. A host that is not a plain address, a failed
 * ping or a stop request all count as an unanswered server.
 */
#include <cstring>
#include <string>

#include "client/transfer/EngineLog.h"
#include "client/transfer/IcmpPacket.h"
#include "client/transfer/CIcmpPing.h"
#include "client/transfer/Protocol.h"
#include "client/transfer/UploadRules.h"
#include "framework/CString.h"

namespace {

int PingWithIcmp(LPCWSTR host, PingResult* result, DWORD timeoutMs, BYTE dataSize, const StopTest& stop) {
    CIcmpPing ping;
    return ping.Ping2(host, result, timeoutMs, dataSize, stop);
}

}  // namespace

// A function-local static, so assigning through the returned reference changes the ping used by
// every later choice.
ServerPing& ServerPinger() {
    static ServerPing s_ping = PingWithIcmp;
    return s_ping;
}

int ChooseTheBestUploadServer(const protocol::ServerRecord* records, int count, const StopTest& stop) {
    // No records or a non-positive count gives 0 without pinging anything.
    if (!records || count <= 0) return 0;
    const size_t chosen = icmp::ChooseByPing(
        static_cast<size_t>(count), [&](size_t i) { return records[i].load; },
        [&](size_t i, uint32_t* roundTrip) {
            // A stop request does not abort the choice; every server still to be pinged simply
            // counts as unanswered.
            if (stop && stop()) return false;
            // The host field may lack its NUL: never read past it.
            const char* field = records[i].host;
            const std::string host(field, strnlen(field, sizeof records[i].host));
            EngineLogA("into p2.Ping2");
            EngineLogA("%s", host.c_str());
            // A host that is no plain address is pinged nowhere: as good as unanswered.
            uint32_t address = 0;
            if (!uploadrules::ServerAddress(host, address)) return false;
            PingResult result = {};
            // Waits up to 5000 ms with 32 data bytes; the stop test is passed on so a long wait
            // can end early.
            if (!ServerPinger()(CString(host.c_str()), &result, 5000, 32, stop)) return false;
            EngineLogA("exe p2.Ping2");
            *roundTrip = result.roundTrip;
            return true;
        });
    return static_cast<int>(chosen);
}
