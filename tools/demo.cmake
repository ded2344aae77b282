# demo_eval: runs the recognition and translation engines over the demo evaluation set
# (tools/demo/eval_demo.py).
add_executable(demo_eval ${CMAKE_CURRENT_LIST_DIR}/demo/demo_eval.cpp)
target_link_libraries(demo_eval PRIVATE quorvane_whisper quorvane_mt quorvane_audio quorvane_adapters)
