// Frames for personality_test, compiled by g++ with their personality
// routine replaced by tova_eh_personality: a cleanup, a catch-all, a typed
// catch, a dynamic exception filter and noexcept functions.
// tools/gen_personality_fixture.sh turns this file into
// personality_fixture.inc; run it again after editing.
extern "C" {
void fx_throw(int where);  // the test: raises, forces or probes
void fx_note(int event);   // the test: records what ran

struct Guard {
  int id;
  ~Guard() { fx_note(id); }
};

void fx_cleanup(int where) {
  Guard g{1};
  fx_throw(where);
  fx_note(100);
}

void fx_cleanup_outer(int where) {
  Guard g{2};
  fx_cleanup(where);
  fx_note(101);
}

int fx_catch_all(int where) {
  Guard g{3};
  try {
    fx_throw(where);
  } catch (...) {
    fx_note(4);
    return 1;
  }
  return 0;
}

int fx_catch_int(int where) {
  try {
    fx_throw(where);
  } catch (int) {
    return 1;
  }
  return 0;
}

// A pure filter: the first action record has a negative type filter.
void fx_filter(int where) throw(int) { fx_throw(where); }

// A cleanup chained to a filter: the first record's filter is 0.
void fx_filter_cleanup(int where) throw(int) {
  Guard g{7};
  fx_throw(where);
}

void fx_noexcept(int where) noexcept {
  Guard g{5};
  fx_throw(where);
}
}
