# quillbrook_core: link quillbrook_core::quillbrook_core to build a strategy plug-in.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(Boost 1.81.0 EXACT CONFIG COMPONENTS url)
find_dependency(nlohmann_json 3.11 CONFIG)
find_dependency(fmt CONFIG)
find_dependency(spdlog CONFIG)
find_dependency(date CONFIG)
include("${CMAKE_CURRENT_LIST_DIR}/quillbrook_coreTargets.cmake")
