#pragma once

#include <QString>

#include <exception>

namespace quorvane {

// The Russian description of an error for the status line. The program's own errors
// (UserError) carry their Russian text; errors of the two engines and anything else unexpected
// are English, so they are put into a Russian sentence that keeps their detail.
QString errorText(const std::exception_ptr& error);

}  // namespace quorvane
