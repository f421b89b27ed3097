#include "structs/symbol.h"

#include <algorithm>

namespace zv {

size_t SymbolMetaStorage::size() const {
  switch (form_) {
    case Form::Empty: return 0;
    case Form::One: return 1;
    case Form::Two: return 2;
    case Form::Map: return map_->size();
  }
  return 0;
}

void SymbolMetaStorage::insert(std::string_view key, String value) {
  switch (form_) {
    case Form::Empty:
      key_[0] = key;
      val_[0] = std::move(value);
      form_ = Form::One;
      return;
    case Form::One:
      if (key_[0] == key) {
        val_[0] = std::move(value);
      } else {
        key_[1] = key;
        val_[1] = std::move(value);
        form_ = Form::Two;
      }
      return;
    case Form::Two:
      if (key_[0] == key) {
        val_[0] = std::move(value);
      } else if (key_[1] == key) {
        val_[1] = std::move(value);
      } else {
        map_ = make_box<PairMap>();
        map_->reserve(7);
        map_->emplace(key_[0], std::move(val_[0]));
        map_->emplace(key_[1], std::move(val_[1]));
        map_->emplace(key, std::move(value));
        val_[0] = String();
        val_[1] = String();
        form_ = Form::Map;
      }
      return;
    case Form::Map:
      (*map_)[key] = std::move(value);
      return;
  }
}

const String* SymbolMetaStorage::find(std::string_view key) const {
  switch (form_) {
    case Form::Empty: return nullptr;
    case Form::One: return key_[0] == key ? &val_[0] : nullptr;
    case Form::Two: return key_[0] == key ? &val_[0] : (key_[1] == key ? &val_[1] : nullptr);
    case Form::Map: {
      auto it = map_->find(key);
      return it == map_->end() ? nullptr : &it->second;
    }
  }
  return nullptr;
}

void SymbolMetaStorage::drain_into(MetaMap& out) {
  auto put = [&](std::string_view k, String&& v) { out.insert_or_assign(String(k.data(), k.size()), std::move(v)); };
  switch (form_) {
    case Form::Empty: break;
    case Form::One: put(key_[0], std::move(val_[0])); break;
    case Form::Two:
      put(key_[0], std::move(val_[0]));
      put(key_[1], std::move(val_[1]));
      break;
    case Form::Map:
      for (auto& kv : *map_) put(kv.first, std::move(kv.second));
      map_.reset();
      break;
  }
  val_[0] = String();
  val_[1] = String();
  form_ = Form::Empty;
}

void Symbol::compute_hash() {
  if (meta.empty()) {
    frame_hash = path_hash;
  } else {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, &path_hash, sizeof path_hash);
    meta.for_each_sorted([&](std::string_view k, const String& v) {
      XXH3_64bits_update(&state, k.data(), k.size());
      XXH3_64bits_update(&state, v.data(), v.size());
    });
    frame_hash = XXH3_64bits_digest(&state);
  }
  has_meta = false;
}

}  // namespace zv
