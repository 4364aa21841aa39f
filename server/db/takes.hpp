// Takes: registration, upload status, lists, the vault and notes.
#pragma once

namespace vorlane::server::db {

class TakeRepository {
public:
    virtual ~TakeRepository() = default;
};

}  // namespace vorlane::server::db
