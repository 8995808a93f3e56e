#include "directory/protocol/backends/param_block.h"

clParamBlock::clParamBlock(int count) : count_(count > 0 ? count : 0) {
    slots_ = std::make_unique<Slot[]>(static_cast<std::size_t>(count_));  // value-initialised: zeroed
}

clParamBlock::~clParamBlock() = default;

void clParamBlock::Set(int index, const void* value) {
    if (index < 0 || index >= count_) throw kParamSetOutOfRange;
    slots_[index].value = const_cast<void*>(value);
    slots_[index].set = 1;
}

void* clParamBlock::Get(int index) const {
    if (!IsSet(index)) throw kParamNotSet;
    return slots_[index].value;
}

int clParamBlock::GetInt(int index) const {
    const int* p = static_cast<const int*>(Get(index));
    return p ? *p : 0;
}

bool clParamBlock::IsSet(int index) const {
    return index >= 0 && index < count_ && slots_[index].set != 0;
}
