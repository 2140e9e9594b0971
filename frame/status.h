// Status codes answered by every operation, and the status words the
// components write themselves.
#pragma once

namespace Status {

constexpr unsigned Ok = 0;
constexpr unsigned Failed = 1;       // reasons are in the collected messages
constexpr unsigned NoComponent = 2;  // null handle; null host interface
constexpr unsigned NotOffered = 3;   // the component does not offer the operation
constexpr unsigned OptionsUnreadable = 5;
constexpr unsigned NoMoreRecords = 9;
constexpr unsigned NoSqlGeneration = 10;
constexpr unsigned Cancelled = 12;
constexpr unsigned BufferTooSmall = 13;

// Status words.
constexpr int UnknownComponent = 240001;  // also: an SQL-generation answer does not fit
constexpr int SqlGenerationTooSmall = 240001;
constexpr int DestroyFailed = 240003;
// Code of the error collected when an operation raised an exception.
constexpr int InternalFailure = 240002;

}  // namespace Status
