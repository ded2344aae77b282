#pragma once

#include <functional>

#include "core/app_state.h"

namespace quorvane::test {

// Changes a state's published working state the way a sample picture does: `change` edits a
// copy, and what differs is assigned and announced.
inline void showState(AppState& app, const std::function<void(WorkingState&)>& change) {
    WorkingState state = app.working();
    change(state);
    app.show(state);
}

}  // namespace quorvane::test
