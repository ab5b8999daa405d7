#pragma once

// What the app and the service agree on before anything else: the version of the protocol they
// speak and where the service tells it. The service answers `ServiceInfoPath` without a token:
// {success, data: {service, version, protocolVersion, anonKey}}. An app refuses a service whose
// protocolVersion differs from its own.

namespace tolvan::protocol {

/// Raised whenever a change to the service API, the session endpoints or the realtime protocol
/// would break a client of the previous version.
inline constexpr int Version = 1;

inline constexpr const char *ServiceInfoPath = "/api/service-info";

/// The release of this source tree (CMake checks that it is the project's version).
inline constexpr const char *ReleaseVersion = "0.1.0";

} // namespace tolvan::protocol
