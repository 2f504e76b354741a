// Where a panic meets a C++ frame that cannot unwind. Such a frame (a
// noexcept function, a destructor reached while unwinding) makes the C++
// runtime call std::terminate; the handler installed here turns that into
// the runtime's own non-unwinding panic when this thread's panic is what is
// in flight, and leaves C++ exceptions to the previous handler.
#pragma once

namespace ktl::unwind {

// Installs the handler once; called at load time.
void install_terminate_handler();

}  // namespace ktl::unwind
