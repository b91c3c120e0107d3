// Open with the host reporting fewer, as many and more pins than the module describes.
#include "Checks.h"
#include "ModuleSession.h"
#include "PinModel.h"

#include <algorithm>
#include <set>

namespace qxvalidate {
namespace {

constexpr int32_t BLOCK_SIZE = 64;
constexpr int BLOCKS = 4;

// Names the entry point a request came from, for finding texts; any other call code is reported as
// a dispatcher opcode.
std::string CallName(int32_t call) {
    switch (call) {
    case qxcore::CALL_MAIN:
        return "main";
    case qxcore::CALL_PROCESS:
        return "the process entry";
    case qxcore::CALL_OUTSIDE:
        return "outside any call";
    default:
        return "dispatcher request " + std::to_string(call);
    }
}

std::string RequestFaultText(const qxcore::RequestFault& fault, int revision) {
    const qxcore::HostRequest& request = fault.request;
    const std::string sent = "sent request " + std::to_string(request.opcode);
    switch (fault.kind) {
    case qxcore::RequestFault::UNKNOWN_REQUEST:
        return sent + ", which revision " + std::to_string(revision) + " does not have";
    case qxcore::RequestFault::WRONG_CALL:
        return sent + " from " + CallName(request.call) + ", which never sends it";
    case qxcore::RequestFault::NONZERO_ARGUMENT:
        return sent + " with an argument it does not name set (index " +
               std::to_string(request.index) + ", value " + std::to_string(request.value) +
               ", ptr " + std::to_string(request.ptr) + ", opt " + std::to_string(request.opt) +
               ")";
    case qxcore::RequestFault::FOREIGN_DESCRIPTOR:
        return sent + " with another module's descriptor";
    }
    // Reached only for a kind the switch does not list.
    return sent;
}

} // namespace

// Runs one session per distinct host pin count and reports request faults, requests naming pins
// outside the host's pins or the module's table, and descriptions that change after Open. Returns
// a summary of the counts.
std::string CheckPinCounts(CheckContext& context, Findings& findings) {
    Random random(context.seed, "pin-counts");
    int32_t described = 0;
    {
        // A throwaway session with default options only counts the described pins and is destroyed
        // before the sweep starts.
        ModuleSession probe(*context.library, {});
        described = static_cast<int32_t>(probe.Pins().size());
    }
    // The set drops duplicates and sorts: with 0 described pins the counts are 0, 1 and 5; with 3
    // they are 0, 1, 2, 3, 4 and 8.
    const std::set<int32_t> counts = {
        0, std::max(described - 1, 0), 1, described, described + 1, described + 5};
    for (const int32_t count : counts) {
        SessionOptions options;
        options.block_size = BLOCK_SIZE;
        options.host_pin_count = count;
        ModuleSession session(*context.library, options);
        const int revision = session.Revision();
        // The table the module builds: revision 1 keeps every described pin, revision 2 has
        // exactly the host's pins.
        const int32_t table = revision == 1 ? std::max(count, described) : count;
        const std::vector<PinModel> pins = ModelPins(session.Pins());
        // Copied before Open so that the later re-query can be compared against the descriptions
        // as first given.
        const std::vector<PinProperties> before = session.Pins();

        session.Open();
        SetAllInputs(session, pins, random, session.Clock(), false);
        // Runs only when the host reports more pins than described; each extra pin gets entry 0
        // from the current clock.
        for (int32_t pin = described; pin < count; ++pin) {
            session.SetChoice(pin, 0, session.Clock()); // pins the host has beyond the described
        }
        for (int block = 0; block < BLOCKS; ++block) {
            if (block == BLOCKS / 2) {
                // Halfway through, one input changes at a random sample inside the next block.
                ChangeOneInput(session, pins, random, session.Clock() + random.Below(BLOCK_SIZE));
            }
            // Blocks are 1 to 64 samples long, all at offset 0.
            session.RunBlock(random.Between(1, BLOCK_SIZE));
        }

        const std::string where = "host reporting " + std::to_string(count) + " pins (" +
                                  std::to_string(described) + " described): ";
        for (const qxcore::RequestFault& fault : session.RequestFaults()) {
            findings.Add(where + RequestFaultText(fault, revision));
        }
        for (const qxcore::HostRequest& request : session.Requests()) {
            // Buffer requests are bounded by the host's own count and status announcements by the
            // module's table, which under revision 1 can be larger.
            if (request.opcode == HOST_PIN_BUFFER &&
                (request.index < 0 || request.index >= count)) {
                findings.Add(where + "asked for the buffer of pin " +
                             std::to_string(request.index));
            } else if (request.opcode == HOST_PIN_STATUS &&
                       (request.index < 0 || request.index >= table)) {
                findings.Add(where + "announced a status for pin " + std::to_string(request.index) +
                             ", outside its table of " + std::to_string(table));
            }
        }
        // Each described pin is queried again into a zeroed record, and only the variable address
        // and datatype are compared.
        for (int32_t i = 0; i < described; ++i) {
            PinProperties again = {};
            session.Request(DISPATCH_GET_PIN_PROPERTIES, i, 0, &again);
            if (again.variable_address != before[static_cast<size_t>(i)].variable_address ||
                again.datatype != before[static_cast<size_t>(i)].datatype) {
                findings.Add(where + PinLabel(before, i) + " is described differently after Open");
            }
        }
    }
    std::string list;
    for (const int32_t count : counts) {
        // Joins the counts in ascending order, for example "0, 1, 2, 3, 4, 8".
        list += (list.empty() ? "" : ", ") + std::to_string(count);
    }
    return "opened and driven with the host reporting " + list + " pins (" +
           std::to_string(described) + " described)";
}

} // namespace qxvalidate
