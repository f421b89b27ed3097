/*
 * Stores a frame's metadata pairs and derives the frame hash from them. Storage grows from nothing
 * to one pair, two pairs and then a map as distinct keys arrive, and the lookups branch on that
 * form. Draining hands the values to an aggregate's map and empties the frame's storage.
 */
#include "structs/symbol.h"

#include <algorithm>

namespace zv {

void SymbolMetaStorage::PairsDelete::operator()(Pairs* p) const noexcept { HeapDelete<Pairs>()(p); }

size_t SymbolMetaStorage::size() const {
  switch (form()) {
    case Form::Empty: return 0;
    case Form::One: return 1;
    case Form::Two: return 2;
    case Form::Map: return p_->map->size();
  }
  return 0;
}

// A key already present has its value replaced without a change of form. Keys are kept as views,
// so their text must outlive the storage.
void SymbolMetaStorage::insert(std::string_view key, String value) {
  if (!p_) {
    p_.reset(make_box<Pairs>().release());
    p_->form = Form::One;
    p_->key[0] = key;
    p_->val[0] = std::move(value);
    return;
  }
  Pairs& s = *p_;
  switch (s.form) {
    case Form::Empty:
    case Form::One:
      if (s.key[0] == key) {
        s.val[0] = std::move(value);
      } else {
        s.key[1] = key;
        s.val[1] = std::move(value);
        s.form = Form::Two;
      }
      return;
    case Form::Two:
      if (s.key[0] == key) {
        s.val[0] = std::move(value);
      } else if (s.key[1] == key) {
        s.val[1] = std::move(value);
      } else {
        // A third distinct key moves both inline pairs into the map, so a pointer find returned
        // earlier no longer leads to the stored value.
        s.map = make_box<PairMap>();
        s.map->reserve(7);
        s.map->emplace(s.key[0], std::move(s.val[0]));
        s.map->emplace(s.key[1], std::move(s.val[1]));
        s.map->emplace(key, std::move(value));
        s.val[0] = String();
        s.val[1] = String();
        s.form = Form::Map;
      }
      return;
    case Form::Map:
      (*s.map)[key] = std::move(value);
      return;
  }
}

const String* SymbolMetaStorage::find(std::string_view key) const {
  switch (form()) {
    case Form::Empty: return nullptr;
    case Form::One: return p_->key[0] == key ? &p_->val[0] : nullptr;
    case Form::Two: return p_->key[0] == key ? &p_->val[0] : (p_->key[1] == key ? &p_->val[1] : nullptr);
    case Form::Map: {
      auto it = p_->map->find(key);
      return it == p_->map->end() ? nullptr : &it->second;
    }
  }
  return nullptr;
}

void SymbolMetaStorage::drain_into(MetaMap& out) {
  if (!p_) return;
  // Taking ownership first leaves this storage empty at once; the pairs are freed when taken goes
  // out of scope.
  auto taken = std::move(p_);
  // The key text is copied because the target map owns its keys, while the value is moved.
  auto put = [&](std::string_view k, String&& v) { out.insert_or_assign(String(k.data(), k.size()), std::move(v)); };
  switch (taken->form) {
    case Form::Empty: break;
    case Form::One: put(taken->key[0], std::move(taken->val[0])); break;
    case Form::Two:
      put(taken->key[0], std::move(taken->val[0]));
      put(taken->key[1], std::move(taken->val[1]));
      break;
    case Form::Map:
      for (auto& kv : *taken->map) put(kv.first, std::move(kv.second));
      break;
  }
}

void Symbol::compute_hash() {
  if (meta.empty()) {
    // Matches the frames start_in pushes, which pass path_hash as the frame hash too.
    frame_hash = path_hash;
  } else {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, &path_hash, sizeof path_hash);
    // Sorted order makes the hash independent of the order in which the pairs were inserted.
    meta.for_each_sorted([&](std::string_view k, const String& v) {
      XXH3_64bits_update(&state, k.data(), k.size());
      XXH3_64bits_update(&state, v.data(), v.size());
    });
    frame_hash = XXH3_64bits_digest(&state);
  }
  has_meta = false;
}

}  // namespace zv
