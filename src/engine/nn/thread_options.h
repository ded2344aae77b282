#pragma once

#include <memory>

namespace quorvane::nn {

class ComputePool;

// The threads a model computes on. The engines start none of their own: a model loaded with
// the defaults computes on ComputePool::shared(), the process's one budget of cores, which every
// model loaded that way shares (Whisper and translation models alike); the application sets its
// size once at start (ComputePool::setSharedSize; default the physical cores). The thread that
// calls into a model takes one core of the budget for the call and helps with the work.
struct ThreadOptions {
    int threads = 0;  // > 0: a private pool of this many threads instead (benchmarks, tests)
    std::shared_ptr<ComputePool> pool = nullptr;  // a pool the caller owns; overrides `threads`
};

}  // namespace quorvane::nn
