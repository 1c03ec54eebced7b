# Every library the program and its tests link, found once for the whole tree.
# Qt5 must come before QCustomPlot: its package config links Qt5 targets without finding them.
find_package(Qt5 5.15 REQUIRED COMPONENTS
  Core Gui Widgets Network WebSockets Sql Concurrent Test Svg PrintSupport)
find_package(QCustomPlot REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(Protobuf 3.21 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog 1.10 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
# The library under Qt's SQLite driver, for reads that skip Qt's text conversions.
find_package(SQLite3 REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
