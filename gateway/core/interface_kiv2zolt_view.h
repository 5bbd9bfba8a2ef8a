// The view that the controller reports recognised plates to: the main window,
// or the console in the console mode.
#pragma once

#include <string>

namespace interfaces {

class InterfaceKiv2ZoltView {
  public:
    virtual ~InterfaceKiv2ZoltView() = default;

    // A recognised plate: camera number as the SDK reports it, recognition time
    // as an OLE Automation date, plate text in UTF-8 (converted once from the
    // SDK's code page). Called on the controller's worker thread; an
    // implementation copies the values and returns at once, never waiting for
    // another thread.
    virtual void show_plate(int camera, double time, std::string utf8_plate) = 0;

    // A text for the operator, UTF-8. Any thread, same rule as show_plate.
    virtual void show_message(const std::string& utf8_text) = 0;
};

}  // namespace interfaces
