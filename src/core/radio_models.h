#pragma once

#include <QString>

namespace quorvane {

namespace RadioModels {

// The address a rigctld listens on unless told otherwise.
QString defaultRigctldAddress();

}  // namespace RadioModels

}  // namespace quorvane
