// The client side of the wlr data-control protocol (version 2), written from its published
// description: wlroots compositors, KDE Plasma and others let a client without a window own the
// selection through it. Debian 12 ships no description of it to generate these from.
#pragma once

#include <wayland-util.h>

struct wl_proxy;

namespace util::wlr {

extern const wl_interface kManager;  // zwlr_data_control_manager_v1
extern const wl_interface kDevice;   // zwlr_data_control_device_v1
extern const wl_interface kSource;   // zwlr_data_control_source_v1
extern const wl_interface kOffer;    // zwlr_data_control_offer_v1

// Request and event numbers, in the order the protocol lists them.
enum ManagerRequest { kCreateDataSource = 0, kGetDataDevice = 1, kManagerDestroy = 2 };
enum DeviceRequest { kSetSelection = 0, kDeviceDestroy = 1 };
enum SourceRequest { kOffer_ = 0, kSourceDestroy = 1 };
enum OfferRequest { kOfferDestroy = 1 };

struct DeviceListener {
  void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*finished)(void* data, wl_proxy* device);
  void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer);
};

struct SourceListener {
  void (*send)(void* data, wl_proxy* source, const char* mime_type, int32_t fd);
  void (*cancelled)(void* data, wl_proxy* source);
};

}  // namespace util::wlr
