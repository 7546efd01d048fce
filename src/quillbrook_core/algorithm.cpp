#include "quillbrook_core/algorithm.hpp"
