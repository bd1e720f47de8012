# Joins the part files of one page folder into one file, in the order of
# the folder's order.txt, each part after a marker line naming it.
#   cmake -DPART_DIR=<folder> -DEXTENSION=js|css -DOUTPUT=<file> -P join_parts.cmake
# Fails, naming the file, when a part of the folder is missing from
# order.txt, when an entry names no file, or when an entry is listed twice.
cmake_minimum_required(VERSION 3.25)

foreach(var PART_DIR EXTENSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "join_parts: ${var} is not set")
  endif()
endforeach()

set(order_file "${PART_DIR}/order.txt")
if(NOT EXISTS "${order_file}")
  message(FATAL_ERROR "join_parts: ${order_file} does not exist")
endif()
file(STRINGS "${order_file}" lines)

set(entries)
set(faults)
foreach(line IN LISTS lines)
  string(STRIP "${line}" entry)
  if(entry STREQUAL "" OR entry MATCHES "^#")
    continue()
  endif()
  if(entry IN_LIST entries)
    list(APPEND faults "${order_file}: ${entry} is listed twice")
    continue()
  endif()
  list(APPEND entries "${entry}")
  if(NOT EXISTS "${PART_DIR}/${entry}" OR IS_DIRECTORY "${PART_DIR}/${entry}")
    list(APPEND faults "${order_file}: ${entry} names no file")
  endif()
endforeach()

file(GLOB present RELATIVE "${PART_DIR}" "${PART_DIR}/*.${EXTENSION}")
list(SORT present)
foreach(name IN LISTS present)
  if(NOT name IN_LIST entries)
    list(APPEND faults "${order_file}: ${name} is missing from the order file")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()

if(EXTENSION STREQUAL "css")
  set(open "/* ==== part: ")
  set(close " ==== */")
else()
  set(open "// ==== part: ")
  set(close " ====")
endif()

set(joined "")
foreach(entry IN LISTS entries)
  file(READ "${PART_DIR}/${entry}" body)
  if(joined)
    string(APPEND joined "\n")
  endif()
  string(APPEND joined "${open}${entry}${close}\n${body}")
endforeach()

# Written only when it changed, so that an unchanged page embeds nothing anew.
file(WRITE "${OUTPUT}.tmp" "${joined}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
