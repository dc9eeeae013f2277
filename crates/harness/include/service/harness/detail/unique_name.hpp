#pragma once
// A name no other line of the file uses, for the objects the statement macros declare.

#define SERVICE_HARNESS_UNIQUE_NAME(PREFIX, ID) SERVICE_HARNESS_UNIQUE_NAME_JOIN(PREFIX, ID)
#define SERVICE_HARNESS_UNIQUE_NAME_JOIN(PREFIX, ID) PREFIX##ID
