// What the main window asks of the controller, as an interface so that the
// window can be run against a stand-in (tests) as well as the real
// controller::Controller. The window never asks for a redraw: its picture
// control keeps its own copy of the last picture and repaints from it.
#pragma once

#include <functional>
#include <memory>

#include "gateway/core/controller.h"
#include "gateway/core/interface_kiv2zolt_view.h"
#include "gateway/core/picture_surface.h"

class ControllerPort {
  public:
    virtual ~ControllerPort() = default;
    virtual void apply_settings() = 0;
    virtual void connect_video_servers() = 0;
    // False when the states are not available; the outputs are then untouched.
    virtual bool query_connection_states(bool& video_up, bool& link_up) = 0;
};

// Makes the window's controller; called once, while the window initialises.
using ControllerFactory = std::function<std::unique_ptr<ControllerPort>(
    interfaces::InterfaceKiv2ZoltView* view, PictureSurface* surface)>;

// A factory of real controllers with the given options.
ControllerFactory real_controller_factory(controller::ControllerOptions options);
