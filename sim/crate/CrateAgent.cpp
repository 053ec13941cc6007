/*
 * Runs a simulated SNMP agent for a crate model on Net-SNMP, either standalone on a UDP transport
 * or as an AgentX subagent. CrateAgent::start keeps the library in a private directory, registers
 * crateHandler for the crate subtree (and the system group when standalone), and, when standalone,
 * replaces the transport's send function so every response passes through sendResponse. run then
 * waits in one select loop on the library's descriptors, a control descriptor and a stop pipe, and
 * passes each text line to control. control sets the injected faults: delays, drops, error
 * statuses and varbind counts. The C callbacks reach the agent only through the globals theAgent,
 * stopPipe and undoList, so they always serve the most recently constructed agent.
 */
#include "CrateAgent.h"

// Net-SNMP's headers go in this order: configuration, library, agent.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/net-snmp-includes.h>

#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <net-snmp/agent/agent_callbacks.h>
#include <net-snmp/library/vacm.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sstream>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zaxsim
{

namespace
{

// The same name goes to init_agent, init_snmp and snmp_shutdown.
constexpr const char* appName = "zax-sim";

// Set by the constructor and cleared by the destructor; the handler, the access callback and the
// send hook have no other way to reach the agent.
CrateAgent* theAgent = nullptr;
// Self-pipe: requestStop writes a byte to end 1 so that the select in run, which watches end 0,
// wakes at once. start makes both ends non-blocking, and the destructor closes them.
int stopPipe[2] = {-1, -1};
// Written only by requestStop, using a sig_atomic_t store, and checked by run before each wait.
volatile sig_atomic_t stopRequested = 0;
// The transport's own send function, saved in start before it is replaced; sendResponse and
// sendDue use it to put bytes on the wire.
int (*librarySend)(netsnmp_transport*, const void*, int, void**, int*) = nullptr;

// Each library sub-identifier is narrowed to 32 bits.
Oid toOid(const oid* ids, size_t length)
{
    Oid result(length);
    for (size_t i = 0; i < length; ++i)
        result[i] = static_cast<uint32_t>(ids[i]);
    return result;
}

std::vector<oid> toLibraryOid(const Oid& ids)
{
    return std::vector<oid>(ids.begin(), ids.end());
}

// An equal name counts as starting with the prefix, and an empty prefix matches every name.
bool startsWith(const Oid& name, const Oid& prefix)
{
    return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

// An object without an instance means the name lies at or below an object but is not a valid
// instance of it.
struct Lookup {
    const ObjectInfo* object = nullptr; // the object whose identifier starts the name
    std::optional<Instance> instance;   // the instance the name names, if it is one
};

// Takes the first object in objectTable order whose identifier starts the name. An instance is
// found only when the name is exactly one sub-identifier longer. A scalar needs the last
// sub-identifier to be 0. An Output column is 1-based in the name and 0-based in Instance, so
// object.oid + 3 gives index 2 and + 0 gives none. Other kinds take the sub-identifier unchanged.
// A name equal to the object's identifier, or two or more levels longer, yields the object alone.
Lookup lookup(const Oid& name)
{
    Lookup result;
    for (const auto& object : objectTable()) {
        if (!startsWith(name, object.oid))
            continue;
        result.object = &object;
        if (name.size() != object.oid.size() + 1)
            return result;
        uint32_t sub = name.back();
        switch (object.index) {
        case IndexKind::Scalar:
            if (sub == 0)
                result.instance = Instance{&object, 0};
            break;
        case IndexKind::Output:
            if (sub >= 1)
                result.instance = Instance{&object, sub - 1};
            break;
        default: result.instance = Instance{&object, sub}; break;
        }
        return result;
    }
    return result;
}

// std::visit picks the overload for the Value alternative, and each overload writes the ASN type
// and its bytes into the varbind.
void setVarbind(netsnmp_variable_list* vb, const Value& value)
{
    struct Setter {
        netsnmp_variable_list* vb;
        void operator()(int32_t v) const
        {
            // The library reads an ASN_INTEGER as a long, so the 32-bit value is widened first.
            long l = v;
            snmp_set_var_typed_value(vb, ASN_INTEGER, &l, sizeof l);
        }
        void operator()(float v) const { snmp_set_var_typed_value(vb, ASN_OPAQUE_FLOAT, &v, sizeof v); }
        void operator()(const std::string& v) const { snmp_set_var_typed_value(vb, ASN_OCTET_STR, v.data(), v.size()); }
        // With octets 1 and bits 0b101 (named bits 0 and 2), octet 0 becomes 0x80 | 0x20 = 0xA0.
        // Named bits past the octet count, or past 32, are not written.
        void operator()(const Bits& v) const
        {
            // BITS: named bit n is bit 7 - n % 8 of octet n / 8.
            std::vector<unsigned char> octets(static_cast<size_t>(v.octets), 0);
            for (size_t n = 0; n < octets.size() * 8 && n < 32; ++n)
                if (v.bits & (1u << n))
                    octets[n / 8] |= static_cast<unsigned char>(0x80u >> (n % 8));
            snmp_set_var_typed_value(vb, ASN_OCTET_STR, octets.data(), octets.size());
        }
        // The address keeps its first octet in the top byte, so 0x0A000001 goes out as 10, 0, 0,
        // 1.
        void operator()(const IpAddress& v) const
        {
            unsigned char octets[4] = {
                static_cast<unsigned char>(v.address >> 24), static_cast<unsigned char>(v.address >> 16),
                static_cast<unsigned char>(v.address >> 8), static_cast<unsigned char>(v.address)};
            snmp_set_var_typed_value(vb, ASN_IPADDRESS, octets, sizeof octets);
        }
        void operator()(const TimeTicks& v) const
        {
            // The library reads TimeTicks as a u_long, so the value is widened first.
            u_long ticks = v.ticks;
            snmp_set_var_typed_value(vb, ASN_TIMETICKS, &ticks, sizeof ticks);
        }
        void operator()(const ObjectId& v) const
        {
            // The length is given in bytes, the count of sub-identifiers times the size of oid.
            auto ids = toLibraryOid(v.ids);
            snmp_set_var_typed_value(vb, ASN_OBJECT_ID, ids.data(), ids.size() * sizeof(oid));
        }
    };
    std::visit(Setter{vb}, value);
}

// The value a SET carries, or the error status that refuses it.
std::variant<Value, int> valueOf(const netsnmp_variable_list* vb)
{
    // Decodes each accepted type and mirrors setVarbind for the formats they share. A long outside
    // the int32 range gets WrongValue. A double is narrowed to float. An IpAddress must be exactly
    // 4 octets, else WrongLength, and octet 0 becomes the top byte. An octet string is copied with
    // its length, so embedded zero bytes are kept. Any other type gets WrongType.
    switch (vb->type) {
    case ASN_INTEGER: {
        long v = *vb->val.integer;
        if (v < INT32_MIN || v > INT32_MAX)
            return WrongValue;
        return Value{static_cast<int32_t>(v)};
    }
    case ASN_OPAQUE_FLOAT: return Value{*vb->val.floatVal};
    case ASN_OPAQUE_DOUBLE: return Value{static_cast<float>(*vb->val.doubleVal)};
    case ASN_IPADDRESS: {
        if (vb->val_len != 4)
            return WrongLength;
        const unsigned char* o = vb->val.string;
        return Value{IpAddress{uint32_t{o[0]} << 24 | uint32_t{o[1]} << 16 | uint32_t{o[2]} << 8 | o[3]}};
    }
    case ASN_OCTET_STR: return Value{std::string(reinterpret_cast<const char*>(vb->val.string), vb->val_len)};
    default: return WrongType;
    }
}

// Requests through an AgentX master carry no community: the master has checked it.
Access requestAccess(netsnmp_agent_request_info* reqinfo)
{
    // Without a PDU, or for a version other than v1 or v2c, the request gets Read access.
    // Otherwise the community decides. The community is not NUL-terminated, so it is passed with
    // its length.
    netsnmp_pdu* pdu = reqinfo && reqinfo->asp ? reqinfo->asp->pdu : nullptr;
    if (!pdu || (pdu->version != SNMP_VERSION_1 && pdu->version != SNMP_VERSION_2c))
        return Access::Read;
    return theAgent->crateModel().accessOf(
        std::string_view(reinterpret_cast<const char*>(pdu->community), pdu->community_len));
}

// Undo information of the SET being processed: the agent runs one SET at a time.
std::vector<std::pair<Instance, Value>> undoList;

// Serves every registered subtree. root is the registration's own identifier and keeps a GETNEXT
// inside that subtree. Each varbind gets its error through netsnmp_request_set_error, and the
// handler as a whole always returns success. For a SET, the library calls RESERVE1, RESERVE2,
// ACTION and then COMMIT or UNDO, and then FREE.
int crateHandler(netsnmp_mib_handler*, netsnmp_handler_registration* reginfo, netsnmp_agent_request_info* reqinfo,
                 netsnmp_request_info* requests)
{
    CrateModel& model = theAgent->crateModel();
    const Oid root = toOid(reginfo->rootoid, reginfo->rootoid_len);
    switch (reqinfo->mode) {
    case MODE_GET:
        for (auto* r = requests; r; r = r->next) {
            // Requests already marked processed are left alone.
            if (r->processed)
                continue;
            Lookup found = lookup(toOid(r->requestvb->name, r->requestvb->name_length));
            // No object at all gives noSuchObject. A known object whose name is not a valid
            // instance, or whose instance the model lacks (such as an absent row), gives
            // noSuchInstance.
            if (!found.object) {
                netsnmp_request_set_error(r, SNMP_NOSUCHOBJECT);
                continue;
            }
            if (!found.instance || !model.exists(*found.instance)) {
                netsnmp_request_set_error(r, SNMP_NOSUCHINSTANCE);
                continue;
            }
            // The injected status is checked before the value is read, so a faulty instance
            // answers with the status instead.
            if (int status = theAgent->injectedError(*found.instance)) {
                netsnmp_request_set_error(r, status);
                continue;
            }
            // Dereferences read's result on the strength of the exists check above.
            setVarbind(r->requestvb, *model.read(*found.instance, requestAccess(reqinfo)));
        }
        break;
    case MODE_GETNEXT: {
        // The instances in identifier order, found by binary search.
        const auto& ordered = model.orderedInstances();
        for (auto* r = requests; r; r = r->next) {
            if (r->processed)
                continue;
            const Oid name = toOid(r->requestvb->name, r->requestvb->name_length);
            // lower_bound returns the first entry whose identifier is not below the requested
            // name.
            auto at = std::lower_bound(ordered.begin(), ordered.end(), name,
                                       [](const auto& entry, const Oid& key) { return entry.first < key; });
            // GETNEXT wants a strictly greater name, so an exact match is skipped unless the
            // library marks the request inclusive.
            if (at != ordered.end() && at->first == name && !r->inclusive)
                ++at;
            // Steps over entries below root. The first entry above root that does not start with
            // root lies beyond the whole subtree, so the search stops there.
            for (; at != ordered.end() && !startsWith(at->first, root); ++at)
                if (root < at->first)
                    break;
            // The varbind is left untouched so the library can look in the next registered
            // subtree.
            if (at == ordered.end() || !startsWith(at->first, root))
                continue; // nothing here: the agent goes on behind us
            const Instance instance = at->second;
            auto ids = toLibraryOid(at->first);
            // The varbind takes the found name before the value or error is filled in.
            snmp_set_var_objid(r->requestvb, ids.data(), ids.size());
            if (int status = theAgent->injectedError(instance))
                netsnmp_request_set_error(r, status);
            else
                setVarbind(r->requestvb, *model.read(instance, requestAccess(reqinfo)));
        }
        break;
    }
    // Only checks here, with no change to the model. The undo list of an earlier SET is dropped.
    case MODE_SET_RESERVE1:
        undoList.clear();
        for (auto* r = requests; r; r = r->next) {
            if (r->processed)
                continue;
            Lookup found = lookup(toOid(r->requestvb->name, r->requestvb->name_length));
            if (!found.instance) {
                // A read-only object gives notWritable. A name that matched no object, or a
                // writable object with an invalid instance, gives noCreation.
                netsnmp_request_set_error(r, found.object && !found.object->writable ? NotWritable : NoCreation);
                continue;
            }
            if (int status = theAgent->injectedError(*found.instance)) {
                netsnmp_request_set_error(r, status);
                continue;
            }
            auto value = valueOf(r->requestvb);
            // A decoding status from valueOf takes precedence. Otherwise checkWrite judges the
            // value against the instance.
            int status = std::holds_alternative<int>(value) ? std::get<int>(value)
                                                            : model.checkWrite(*found.instance, std::get<Value>(value));
            if (status != NoError)
                netsnmp_request_set_error(r, status);
        }
        break;
    // Nothing to reserve, because every check was made in RESERVE1.
    case MODE_SET_RESERVE2: break;
    // Nothing is kept from RESERVE1, so the lookup and the decoding are done again. A failure here
    // is answered with genErr.
    case MODE_SET_ACTION:
        for (auto* r = requests; r; r = r->next) {
            if (r->processed)
                continue;
            Lookup found = lookup(toOid(r->requestvb->name, r->requestvb->name_length));
            auto value = valueOf(r->requestvb);
            if (!found.instance || std::holds_alternative<int>(value)) {
                netsnmp_request_set_error(r, GenErr);
                continue;
            }
            // The old value is saved before the write, read under Write access. An instance with
            // no current value adds no undo entry.
            if (auto old = model.read(*found.instance, Access::Write))
                undoList.emplace_back(*found.instance, *old);
            // A nonzero status fails this varbind, and the library then runs the UNDO phase.
            if (int status = model.write(*found.instance, std::get<Value>(value)))
                netsnmp_request_set_error(r, status);
        }
        break;
    // Undoes only the writes recorded in ACTION.
    case MODE_SET_UNDO:
        // Undone in reverse order, each step restores a state that was valid before.
        for (auto it = undoList.rbegin(); it != undoList.rend(); ++it)
            model.write(it->first, it->second);
        undoList.clear();
        break;
    // The SET is over, so its undo information is dropped.
    case MODE_SET_COMMIT:
    case MODE_SET_FREE: undoList.clear(); break;
    default: break;
    }
    return SNMP_ERR_NOERROR;
}

// While "no answer" is on, every request is dropped unprocessed, as the library drops one
// whose context is unknown. Runs after the library's own access control.
int dropWhenAsked(int, int, void* serverArgument, void*)
{
    // The flag is read for each request, so switching "drop" on or off takes effect from the next
    // request.
    if (theAgent->dropping())
        static_cast<view_parameters*>(serverArgument)->errorcode = VACM_NOSUCHCONTEXT;
    return SNMPERR_SUCCESS;
}

// A plain function installed as the transport's f_send. It forwards to the agent through theAgent.
int sendThroughAgent(netsnmp_transport* transport, const void* data, int length, void** opaque, int* opaqueLength)
{
    return theAgent->sendResponse(transport, data, length, opaque, opaqueLength);
}

// Registers crateHandler read-write under root. A failure to create or to register the handler
// gives false and an error naming the subtree.
bool registerSubtree(const char* name, const Oid& root, std::string& error)
{
    auto ids = toLibraryOid(root);
    netsnmp_handler_registration* registration =
        netsnmp_create_handler_registration(name, crateHandler, ids.data(), ids.size(), HANDLER_CAN_RWRITE);
    if (!registration || netsnmp_register_handler(registration) != MIB_REGISTERED_OK) {
        error = std::string("cannot register the ") + name + " objects";
        return false;
    }
    return true;
}

std::string formatAddress(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string("udp:") + host + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (address.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return std::string("udp6:[") + host + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return {};
}

// BER of the messages: tags of one octet, definite lengths.
struct Tlv {
    unsigned char tag = 0;
    size_t start = 0;   // of the tag
    size_t content = 0; // first content octet
    size_t length = 0;  // of the content
    size_t end() const { return content + length; }
};

// A length octet below 0x80 is the length itself. From 0x81 to 0x84, that many big-endian octets
// follow, so 0x82 0x01 0x2C means 300 with the content 4 octets after the tag. 0x80 and more than
// 4 length octets are rejected. The result is false when the header or the content would run past
// limit.
bool readTlv(const unsigned char* data, size_t limit, size_t pos, Tlv& tlv)
{
    if (pos + 2 > limit)
        return false;
    tlv.tag = data[pos];
    tlv.start = pos;
    size_t first = data[pos + 1];
    size_t at = pos + 2;
    if (first < 0x80) {
        tlv.length = first;
    } else {
        size_t octets = first & 0x7f;
        if (octets == 0 || octets > 4 || at + octets > limit)
            return false;
        tlv.length = 0;
        for (size_t i = 0; i < octets; ++i)
            tlv.length = tlv.length << 8 | data[at++];
    }
    tlv.content = at;
    return tlv.end() <= limit;
}

// Writes the shortest length form: 5 gives 0x05 and 300 gives 0x82 0x01 0x2C, which is the form
// readTlv reads back.
void appendTlv(std::vector<unsigned char>& out, unsigned char tag, const std::vector<unsigned char>& content)
{
    out.push_back(tag);
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        std::vector<unsigned char> bytes;
        for (; n; n >>= 8)
            bytes.insert(bytes.begin(), static_cast<unsigned char>(n & 0xff));
        out.push_back(static_cast<unsigned char>(0x80 | bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.insert(out.end(), content.begin(), content.end());
}

} // namespace

// Parses SEQUENCE { INTEGER version, OCTET STRING community, context-tagged constructed PDU }. A
// message of any other shape, such as an SNMPv3 one whose second element is a SEQUENCE, comes back
// as an unchanged copy, and so does any parse failure.
std::vector<unsigned char> rewriteVarbinds(const unsigned char* data, size_t length, VarbindFault fault)
{
    std::vector<unsigned char> unchanged(data, data + length);
    if (fault == VarbindFault::None)
        return unchanged;
    Tlv message, version, community, pdu;
    if (!readTlv(data, length, 0, message) || message.tag != 0x30 ||
        !readTlv(data, message.end(), message.content, version) || version.tag != 0x02 ||
        !readTlv(data, message.end(), version.end(), community) || community.tag != 0x04 ||
        !readTlv(data, message.end(), community.end(), pdu) || (pdu.tag & 0xe0) != 0xa0)
        return unchanged;
    Tlv field;
    size_t pos = pdu.content;
    // The three integers keep their bytes and are copied as they are.
    for (int i = 0; i < 3; ++i) { // request id, error status, error index
        if (!readTlv(data, pdu.end(), pos, field) || field.tag != 0x02)
            return unchanged;
        pos = field.end();
    }
    const size_t headerEnd = pos;
    Tlv list;
    if (!readTlv(data, pdu.end(), pos, list) || list.tag != 0x30)
        return unchanged;
    std::vector<std::vector<unsigned char>> varbinds;
    for (pos = list.content; pos < list.end();) {
        Tlv varbind;
        if (!readTlv(data, list.end(), pos, varbind))
            return unchanged;
        // Each varbind is copied whole, with its tag and length.
        varbinds.emplace_back(data + varbind.start, data + varbind.end());
        pos = varbind.end();
    }
    // An empty list has nothing to drop or repeat.
    if (varbinds.empty())
        return unchanged;
    // Fewer removes the last varbind and More repeats it, so 3 varbinds become 2 or 4.
    if (fault == VarbindFault::Fewer)
        varbinds.pop_back();
    else
        varbinds.push_back(varbinds.back());

    // Rebuilt from the inside out, because a changed list length changes every enclosing length.
    // The version, community and PDU header bytes are copied verbatim.
    std::vector<unsigned char> listContent;
    for (const auto& varbind : varbinds)
        listContent.insert(listContent.end(), varbind.begin(), varbind.end());
    std::vector<unsigned char> pduContent(data + pdu.content, data + headerEnd);
    appendTlv(pduContent, 0x30, listContent);
    std::vector<unsigned char> messageContent(data + version.start, data + community.end());
    appendTlv(messageContent, pdu.tag, pduContent);
    std::vector<unsigned char> out;
    appendTlv(out, 0x30, messageContent);
    return out;
}

// The error status starts from the options, and this object becomes the one the callbacks reach.
CrateAgent::CrateAgent(CrateModel& crate, AgentOptions options) : model(crate), opts(std::move(options))
{
    errorStatus = opts.errorStatus;
    theAgent = this;
}

CrateAgent::~CrateAgent()
{
    if (started) {
        // Queued answers are sent before the library shuts down, while the listening transport
        // still exists.
        sendDue(true);
        snmp_shutdown(appName);
        shutdown_agent();
    }
    // Only a directory that start created itself, recorded in ownedDir, is removed.
    if (!ownedDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(ownedDir, ignored);
    }
    for (int& fd : stopPipe)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    theAgent = nullptr;
}

bool CrateAgent::start(std::string& error)
{
    // Net-SNMP reads and writes configuration and state in system places by default; the
    // simulator keeps to a private directory and reads no configuration file at all.
    std::string dir = opts.stateDir;
    // Without a configured directory, mkdtemp creates one under TMPDIR, or under /tmp when TMPDIR
    // is unset or empty.
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zax-sim.XXXXXX";
        // mkdtemp fills in the X's in place, so it needs a writable, NUL-terminated copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            error = std::string("cannot create a private directory: ") + std::strerror(errno);
            return false;
        }
        dir = ownedDir = buffer.data();
    }
    // The environment variables and the library settings all point at the private directory, and
    // are set before init_agent and init_snmp run.
    setenv("SNMPCONFPATH", dir.c_str(), 1);
    setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
    setenv("MIBDIRS", dir.c_str(), 1);
    setenv("MIBS", "", 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, dir.c_str());
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR, dir.c_str());
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    // The library's warnings and errors go to standard error; standard output is the control
    // channel's.
    if (netsnmp_log_handler* log = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_STDERR, LOG_WARNING)) {
        // The handler takes every priority from LOG_WARNING up to LOG_EMERG.
        log->pri_max = LOG_EMERG;
        log->token = strdup("stderr");
    }
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_DONT_LOG_TCPWRAPPERS_CONNECTS, 1);

    // Both ends are non-blocking, so the write in requestStop never blocks, even on a full pipe.
    if (pipe(stopPipe) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    for (int fd : stopPipe)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    // The subagent role and the master's socket are set before init_agent. The ping interval of 1
    // makes the subagent ping its master every second.
    if (isSubagent()) {
        netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
        netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, opts.agentxSocket.c_str());
        netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, 1);
    }
    init_agent(appName);
    // Set right after init_agent, so the destructor shuts the library down even if a later step
    // fails.
    started = true;
    if (!isSubagent()) {
        // The library's own access control checks the communities: an unknown community is
        // dropped without an answer, a SET with the read community is answered notWritable.
        std::string readOnly = "rocommunity " + model.options().readCommunity;
        std::string readWrite = "rwcommunity " + model.options().writeCommunity;
        // netsnmp_config takes a writable buffer, hence data() on local copies.
        netsnmp_config(readOnly.data());
        netsnmp_config(readWrite.data());
    }
    if (!registerSubtree("crate", crateRootOid(), error))
        return false;
    // As a subagent the master serves its own system group.
    if (!isSubagent() && !registerSubtree("system", systemGroupOid(), error))
        return false;
    // The library's own descriptors before the connection to an AgentX master.
    auto openDescriptors = []() {
        int count = 0;
        fd_set fds;
        FD_ZERO(&fds);
        timeval timeout{};
        int block = 1;
        return snmp_select_info(&count, &fds, &timeout, &block);
    };
    const int ownDescriptors = openDescriptors();
    init_snmp(appName);

    if (isSubagent()) {
        if (openDescriptors() <= ownDescriptors) {
            error = "cannot connect to the AgentX master at " + opts.agentxSocket;
            return false;
        }
        boundAddress = "agentx:" + opts.agentxSocket;
        return true;
    }

    // The lowest priority puts dropWhenAsked behind every other access check.
    netsnmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_ACM_CHECK_INITIAL, dropWhenAsked, nullptr,
                              NETSNMP_CALLBACK_LOWEST_PRIORITY);
    netsnmp_transport* transport = netsnmp_transport_open_server("snmp", opts.listen.c_str());
    if (!transport) {
        error = "cannot listen on " + opts.listen;
        return false;
    }
    // Responses leave through our send function, which delays or reshapes them when asked.
    librarySend = transport->f_send;
    transport->f_send = sendThroughAgent;
    // Kept so that sendDue can send queued answers later, outside the library's own send call.
    listenTransport = transport;
    if (netsnmp_register_agent_nsap(transport) < 0) {
        error = "cannot serve on " + opts.listen;
        return false;
    }
    // Falls back to the requested address when the socket's address cannot be formatted.
    boundAddress = formatAddress(transport->sock);
    if (boundAddress.empty())
        boundAddress = opts.listen;
    return true;
}

void CrateAgent::requestStop()
{
    // The byte wakes a select already waiting, and the flag stops run before its next wait. A
    // failed write is ignored, because a full pipe already holds a wake-up byte.
    stopRequested = 1;
    if (stopPipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(stopPipe[1], &byte, 1);
        (void)ignored;
    }
}

// Status 0 also clears the instance filter. Without an instance, every instance gets the status,
// for example 5 for all.
void CrateAgent::setErrorStatus(int status, std::optional<Instance> only)
{
    errorStatus = status;
    errorInstance = status ? only : std::nullopt;
}

// Gives 0 when no error is set or when the error is limited to a different instance.
int CrateAgent::injectedError(const Instance& instance) const
{
    if (errorStatus == 0)
        return 0;
    if (errorInstance && !(*errorInstance == instance))
        return 0;
    return errorStatus;
}

// Applies the varbind fault first, then either queues the result or sends it now. The library is
// always told that the original length went out, even when the rewritten message is shorter or
// longer.
int CrateAgent::sendResponse(void* transportPointer, const void* data, int length, void** opaque, int* opaqueLength)
{
    auto* transport = static_cast<netsnmp_transport*>(transportPointer);
    std::vector<unsigned char> message;
    const void* out = data;
    int outLength = length;
    if (varbindFault != VarbindFault::None && length > 0) {
        message = rewriteVarbinds(static_cast<const unsigned char*>(data), static_cast<size_t>(length), varbindFault);
        out = message.data();
        outLength = static_cast<int>(message.size());
    }
    if (opts.delay.count() > 0) {
        Delayed entry;
        entry.due = std::chrono::steady_clock::now() + opts.delay;
        entry.data.assign(static_cast<const unsigned char*>(out), static_cast<const unsigned char*>(out) + outLength);
        // The opaque addressing data is copied into the entry, so the later send needs nothing
        // from this call.
        if (opaque && *opaque && opaqueLength && *opaqueLength > 0)
            entry.opaque.assign(static_cast<unsigned char*>(*opaque),
                                static_cast<unsigned char*>(*opaque) + *opaqueLength);
        delayed.push_back(std::move(entry));
        return length;
    }
    int sent = librarySend(transport, out, outLength, opaque, opaqueLength);
    return sent < 0 ? sent : length;
}

// all sends every queued answer, and the destructor uses it. Each entry is erased once sent, and
// the send result is not checked.
void CrateAgent::sendDue(bool all)
{
    // The delay may have been shortened meanwhile: each answer leaves when its own time comes.
    auto now = std::chrono::steady_clock::now();
    for (auto it = delayed.begin(); it != delayed.end();) {
        if (!all && it->due > now) {
            ++it;
            continue;
        }
        void* opaque = it->opaque.empty() ? nullptr : it->opaque.data();
        int opaqueLength = static_cast<int>(it->opaque.size());
        librarySend(static_cast<netsnmp_transport*>(listenTransport), it->data.data(),
                    static_cast<int>(it->data.size()), &opaque, &opaqueLength);
        it = delayed.erase(it);
    }
}

// The queue is not kept sorted, so the earliest due time is searched for each time.
std::optional<std::chrono::steady_clock::time_point> CrateAgent::nextDue() const
{
    if (delayed.empty())
        return std::nullopt;
    return std::min_element(delayed.begin(), delayed.end(),
                            [](const Delayed& a, const Delayed& b) { return a.due < b.due; })
        ->due;
}

// Each pass waits for the library's sockets, the control descriptor, the stop pipe or the next due
// answer. Then it handles control lines, lets the library read or time out, runs alarms, finishes
// outstanding requests and sends due answers. It returns 0 on every exit.
int CrateAgent::run(int controlFd, FILE* out)
{
    std::string pending;
    while (!quit && !stopRequested) {
        fd_set fds;
        FD_ZERO(&fds);
        int count = 0;
        timeval timeout{1, 0};
        int block = 0;
        // Fills in the library's descriptors and its next timeout. block means the library has no
        // timeout.
        snmp_select_info(&count, &fds, &timeout, &block);
        if (block) // nothing of the library's falls due; wake up now and then all the same
            timeout = {1, 0};
        // A queued answer can shorten the wait. With a library timeout of 1 s and an answer due in
        // 250 ms, select waits 250000 microseconds, and an overdue answer gives 0.
        if (auto due = nextDue()) {
            auto wait = std::chrono::duration_cast<std::chrono::microseconds>(*due - std::chrono::steady_clock::now());
            auto limit = std::chrono::seconds(timeout.tv_sec) + std::chrono::microseconds(timeout.tv_usec);
            wait = std::clamp(wait, std::chrono::microseconds(0), std::chrono::microseconds(limit));
            timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000);
            timeout.tv_usec = static_cast<suseconds_t>(wait.count() % 1000000);
        }
        if (controlFd >= 0) {
            FD_SET(controlFd, &fds);
            count = std::max(count, controlFd + 1);
        }
        FD_SET(stopPipe[0], &fds);
        count = std::max(count, stopPipe[0] + 1);

        int ready = select(count, &fds, nullptr, nullptr, &timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            snmp_log(LOG_ERR, "select: %s\n", std::strerror(errno));
            break;
        }
        // A byte from requestStop ends the loop at once.
        if (FD_ISSET(stopPipe[0], &fds))
            break;
        if (controlFd >= 0 && FD_ISSET(controlFd, &fds)) {
            char buffer[4096];
            // Bytes gather in pending until a newline arrives, so a command split across reads is
            // still handled whole. A trailing carriage return is removed.
            ssize_t n = read(controlFd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                break; // end of the control input
            }
            pending.append(buffer, static_cast<size_t>(n));
            // Lines after a quit are not handled.
            for (size_t eol; !quit && (eol = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                std::string answer = control(line);
                if (out) {
                    std::fprintf(out, "%s\n", answer.c_str());
                    std::fflush(out);
                }
            }
            // Cleared so that snmp_read is given only the library's own descriptors.
            FD_CLR(controlFd, &fds);
        }
        // A wake-up on descriptors goes to snmp_read, and a timeout to snmp_timeout.
        if (ready > 0)
            snmp_read(&fds);
        else
            snmp_timeout();
        run_alarms();
        netsnmp_check_outstanding_agent_requests();
        sendDue(false);
    }
    return 0;
}

// The first word picks the command, and rest holds everything after it. Every answer starts with
// "OK" or "ERROR". get reads under Write access, whatever the communities. set calls force and
// store calls store. The delay, drop and varbinds commands are refused in subagent mode, because
// they act on the listening transport.
std::string CrateAgent::control(const std::string& line)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in >> std::ws, rest);
    std::istringstream args(rest);
    auto notForSubagent = [this]() { return isSubagent() ? "ERROR not available as AgentX subagent" : ""; };

    if (command.empty())
        return "ERROR empty command";
    if (command == "quit") {
        quit = true;
        return "OK";
    }
    if (command == "help")
        return "OK commands: get NAME | set NAME VALUE | store NAME VALUE | delay MS | drop on|off | error N [NAME] | "
               "error off | "
               "varbinds fewer|more|normal | quit";
    if (command == "get") {
        auto instance = parseInstanceName(rest);
        if (!instance)
            return "ERROR unknown object: " + rest;
        auto value = model.read(*instance, Access::Write);
        if (!value)
            return "ERROR no such instance: " + rest;
        return formatValue(*value);
    }
    if (command == "set" || command == "store") {
        std::string name;
        args >> name;
        std::string text;
        std::getline(args >> std::ws, text);
        auto instance = parseInstanceName(name);
        if (!instance)
            return "ERROR unknown object: " + name;
        auto value = parseValue(instance->object->syntax, text);
        if (!value)
            return "ERROR malformed value: " + text;
        std::string problem = command == "store" ? model.store(*instance, *value) : model.force(*instance, *value);
        return problem.empty() ? "OK" : "ERROR " + problem;
    }
    if (command == "delay") {
        // notForSubagent returns a message only in subagent mode, so a non-zero first character
        // means the command is refused.
        if (*notForSubagent())
            return notForSubagent();
        long ms = -1;
        // The delay must be a number of milliseconds, 0 or more, with nothing after it: "delay
        // 250" sets 250 ms.
        if (!(args >> ms) || ms < 0 || !(args >> std::ws).eof())
            return "ERROR usage: delay MS";
        setDelay(std::chrono::milliseconds(ms));
        return "OK";
    }
    if (command == "drop") {
        if (*notForSubagent())
            return notForSubagent();
        // Only exactly "on" or "off" is accepted.
        if (rest != "on" && rest != "off")
            return "ERROR usage: drop on|off";
        setDrop(rest == "on");
        return "OK";
    }
    if (command == "varbinds") {
        if (*notForSubagent())
            return notForSubagent();
        if (rest == "fewer")
            setVarbindFault(VarbindFault::Fewer);
        else if (rest == "more")
            setVarbindFault(VarbindFault::More);
        else if (rest == "normal")
            setVarbindFault(VarbindFault::None);
        else
            return "ERROR usage: varbinds fewer|more|normal";
        return "OK";
    }
    if (command == "error") {
        std::string first, name;
        args >> first >> name;
        // "off" counts only on its own. "error off NAME" goes on to parse "off" as a number and is
        // refused.
        if (first == "off" && name.empty()) {
            setErrorStatus(0);
            return "OK";
        }
        char* end = nullptr;
        long status = std::strtol(first.c_str(), &end, 10);
        // The status must be a decimal number from 0 to 255, followed by at most one name. "error
        // 0" clears the error just as "error off" does.
        if (first.empty() || *end != '\0' || status < 0 || status > 255 || !(args >> std::ws).eof())
            return "ERROR usage: error N [NAME] | error off";
        std::optional<Instance> only;
        if (!name.empty()) {
            only = parseInstanceName(name);
            if (!only)
                return "ERROR unknown object: " + name;
        }
        setErrorStatus(static_cast<int>(status), only);
        return "OK";
    }
    return "ERROR unknown command: " + command;
}

} // namespace zaxsim
