# The UPS link over the database: packets decoded into records, the serial
# packet engine, the port finder, the device controller and its series of
# recent readings.
file(GLOB QEL_UPS_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/protocol/pacote*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/protocol/*packet_io*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/protocol/*matcher*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/controller*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/leitura_plausivel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/serie_recente.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/diagnostico_link.cpp)
add_library(qel_ups STATIC ${QEL_UPS_SOURCES})
target_link_libraries(qel_ups PUBLIC qel_ups_protocol qel_db Boost::thread Boost::system Threads::Threads)
