// The interface tables of the wlr data-control protocol: names, signatures and argument types,
// as libwayland-client marshals them.
#include "util/wlr_data_control.h"

namespace util::wlr {
namespace {

// Describes the four protocol interfaces as static tables that libwayland-client reads to marshal
// requests and dispatch events. Each interface points to its messages, and these point to type
// arrays that lead back to the interfaces, so a new object gets the right table. A message's
// position is its opcode, so the order here must match the request enums and listener structs in
// the header.
const wl_interface* const kNoTypes[] = {nullptr, nullptr};
// The seat's own interface is not checked on requests, so the table needs no symbol of libwayland.
const wl_interface* const kNewSource[] = {&kSource};
// One entry per argument of "no": the new device, then the seat, left unchecked.
const wl_interface* const kNewDeviceOnSeat[] = {&kDevice, nullptr};
const wl_interface* const kSourceArg[] = {&kSource};
const wl_interface* const kOfferArg[] = {&kOffer};

const wl_message kManagerRequests[] = {
    {"create_data_source", "n", const_cast<const wl_interface**>(kNewSource)},
    {"get_data_device", "no", const_cast<const wl_interface**>(kNewDeviceOnSeat)},
    {"destroy", "", const_cast<const wl_interface**>(kNoTypes)},
};
// The ? lets the source be null, and the leading 2 marks a request that exists from version 2 on.
const wl_message kDeviceRequests[] = {
    {"set_selection", "?o", const_cast<const wl_interface**>(kSourceArg)},
    {"destroy", "", const_cast<const wl_interface**>(kNoTypes)},
    {"set_primary_selection", "2?o", const_cast<const wl_interface**>(kSourceArg)},
};
const wl_message kDeviceEvents[] = {
    {"data_offer", "n", const_cast<const wl_interface**>(kOfferArg)},
    {"selection", "?o", const_cast<const wl_interface**>(kOfferArg)},
    {"finished", "", const_cast<const wl_interface**>(kNoTypes)},
    {"primary_selection", "2?o", const_cast<const wl_interface**>(kOfferArg)},
};
const wl_message kSourceRequests[] = {
    {"offer", "s", const_cast<const wl_interface**>(kNoTypes)},
    {"destroy", "", const_cast<const wl_interface**>(kNoTypes)},
};
// "sh" is a string and a descriptor, two arguments, which is why kNoTypes needs two entries.
const wl_message kSourceEvents[] = {
    {"send", "sh", const_cast<const wl_interface**>(kNoTypes)},
    {"cancelled", "", const_cast<const wl_interface**>(kNoTypes)},
};
const wl_message kOfferRequests[] = {
    {"receive", "sh", const_cast<const wl_interface**>(kNoTypes)},
    {"destroy", "", const_cast<const wl_interface**>(kNoTypes)},
};
const wl_message kOfferEvents[] = {
    {"offer", "s", const_cast<const wl_interface**>(kNoTypes)},
};

}  // namespace

// The numbers are the version, then the request and event counts, which must equal the array
// lengths: here version 2, three requests, no events.
const wl_interface kManager = {"zwlr_data_control_manager_v1", 2, 3, kManagerRequests, 0, nullptr};
const wl_interface kDevice = {"zwlr_data_control_device_v1", 2, 3, kDeviceRequests, 4, kDeviceEvents};
const wl_interface kSource = {"zwlr_data_control_source_v1", 1, 2, kSourceRequests, 2, kSourceEvents};
const wl_interface kOffer = {"zwlr_data_control_offer_v1", 1, 2, kOfferRequests, 1, kOfferEvents};

}  // namespace util::wlr
