// The common templates of the public headers instantiated whole, linked
// against libktl.so: what their inline code calls must be exported.
#include "ktl/ktl.hpp"
#include "ktl/std.hpp"

template class ktl::Vec<int>;
template class ktl::Vec<ktl::u8>;
template class ktl::Box<int>;
template class ktl::BTreeMap<int, int>;
template class ktl::Option<int>;
template class ktl::Result<int, ktl::io::Error>;
template class ktl::Result<void, ktl::io::Error>;
template class ktl::sync::Arc<int>;
template class ktl::sync::Mutex<int>;
template class ktl::sync::RwLock<int>;
template class ktl::sync::OnceLock<int>;
template class ktl::sync::ReentrantLock<int>;
template class ktl::sync::nonpoison::Mutex<int>;
template class ktl::sync::nonpoison::RwLock<int>;
template class ktl::io::BufReader<ktl::fs::File>;
template class ktl::io::BufWriter<ktl::fs::File>;
template class ktl::io::LineWriter<ktl::fs::File>;
template class ktl::io::Cursor<ktl::Vec<ktl::u8>>;
template class ktl::io::Take<ktl::fs::File>;
template class ktl::io::Chain<ktl::fs::File, ktl::fs::File>;
template class ktl::thread::JoinHandle<int>;

int main() { return 0; }
