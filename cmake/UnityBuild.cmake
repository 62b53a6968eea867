# Batched sources: each of our own targets compiles its C++ sources a few at a
# time, every batch one generated source that includes them in the order the
# target lists them. The headers a target's sources share (ours, GoogleTest's
# and gmock's, Qt's) are then parsed once per batch instead of once per
# source, which was most of what remained of a source's compile time in the
# sanitizer build once the standard headers were precompiled.
#
# The batches are written here rather than by CMake's own unity build, whose
# batches include each source by its absolute path: that path would then be
# part of what the compiler cache hashes (and of every __FILE__), and a clone
# at another path would miss the cache on every batch. Ours name each source
# from the top of the tree, which is on every target's include path.
#
# Like the precompiled headers, batching is the sanitizer build's alone: a
# source in a batch sees what the sources before it included and declared,
# so the optimised and clang builds compile each source alone and catch what
# one forgot. A source that cannot share a batch (its file-scope names clash
# with another's) opts out with the source property SKIP_UNITY_BUILD_INCLUSION
# and compiles alone, as do the sources listed here: each defines at file
# scope a name that a source before it in its batch defines too (the same
# name twice fails to compile; two overloads of one name could silently call
# the other source's), and a rename would touch code for the build's sake.
set(VISTREL_UNITY_ALONE
  # ErrorText, EvenRows, kFirstOrdinaryId, kFailedReceivePauseMs, kDataItem
  platform/sys/AtomicFile.cpp
  platform/media/YuvToRgb.cpp
  transport/wan/ZyUDPCenter.cpp
  transport/discovery/ZyMulticast.cpp
  routing/lan/EPLAZembrot.cpp
  # the stores' kFile and kRootText; g_language; kSection; kMenuItemHeight
  client/devices/stores/DriveMap.cpp
  client/devices/stores/P2PAccountStore.cpp
  client/devices/stores/StoreSchemeStore.cpp
  client/devices/stores/TimingTaskStore.cpp
  client/controls/MyMessageBox.cpp
  client/shell/users/UserManagerDlg.cpp
  client/video/emap/ElectronicMapView.cpp
  client/manage/settings/GeneralcfgPage.cpp
  client/manage/settings/PathCfgPage.cpp
  client/manage/settings/RecordcfgPage.cpp
  client/manage/settings/ScheduleDlg.cpp
  client/manage/cloud/RegistP2PAccount.cpp
  client/devices/stores/LayoutStore.cpp
  client/manage/cloud/P2PDevicesListDlg.cpp
  client/manage/settings/SchemeDlg.cpp
  client/video/playback/RecFileSearchDlg.cpp
  # overloads of DayText and FileNameOf beside another source's
  client/devices/files/SnapshotTree.cpp
  client/video/playback/PlaybackVideoDlg.cpp
  # TickMs
  sim/camsim/HttpService.cpp
  # the tests' ids, waits and helpers of one name
  tests/platform/sys/DataProtectionTest.cpp
  tests/transport/tcp/TCPServerLimitsTest.cpp
  tests/transport/tcp/LoadTest.cpp
  tests/transport/wan/UdpStateMachineTest.cpp
  tests/transport/UdpTablesTest.cpp
  tests/routing/pipes/NoLostStoreTableTest.cpp
  tests/routing/pipes/PipeDataPathTest.cpp
  tests/routing/wan/EPZembrotConnectTest.cpp
  tests/routing/wan/CommandSenderTest.cpp
  tests/routing/wan/ServerImpostorTest.cpp
  tests/cloud/SettingsTest.cpp
  tests/sim/p2psrv/RestartTest.cpp
  tests/sim/p2psrv/NatTest.cpp
  tests/sim/p2psrv/RouterTest.cpp
  tests/outside/corvale/LossyPathTest.cpp
  tests/client/devices/stores/DriveMapTest.cpp
  tests/client/manage/settings/SchemeDlgTest.cpp
  tests/client/manage/settings/BatchCfgDlgTest.cpp
  tests/client/shell/StartupTest.cpp
  tests/routing/wan/LossyPipeTest.cpp
  tests/client/controls/BaseTreeTest.cpp
  tests/routing/wan/ServerConnectTest.cpp
  tests/client/controls/ButtonsTest.cpp
  tests/client/controls/ListsTest.cpp
  tests/client/shell/LoginTest.cpp
  tests/linkapi/NatEndToEndTest.cpp
  tests/routing/wan/AckedResendTest.cpp
  tests/routing/wan/EPZembrotCommandsTest.cpp
  tests/routing/wan/RelayFloodTest.cpp
  tests/transport/wan/UdpFaultTest.cpp
  tests/transport/wan/UdpServerIdentityTest.cpp
)
option(VISTREL_UNITY "Compile each target's sources in batches" ${VISTREL_SANITIZE})
set(VISTREL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch when VISTREL_UNITY is on")

if(VISTREL_UNITY)
  # Runs once every folder has defined its targets, over each of our own
  # targets (those vistrel_target_defaults saw).
  function(vistrel_batch_sources)
    get_property(targets GLOBAL PROPERTY VISTREL_OWN_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
      get_target_property(folder ${target} SOURCE_DIR)
      set(kept "")
      set(batched "")
      foreach(source IN LISTS sources)
        set(path ${source})
        if(NOT path MATCHES "^\\$<")
          cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${folder} NORMALIZE)
        endif()
        set(take OFF)
        if(path MATCHES "\\.cpp$")
          cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE in_tree)
          cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${path} NORMALIZE in_build)
          get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
          cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
          if(name IN_LIST VISTREL_UNITY_ALONE)
            set(skip ON)
          endif()
          if(in_tree AND NOT in_build AND NOT skip)
            set(take ON)
          endif()
        endif()
        if(take)
          list(APPEND batched ${path})
        else()
          list(APPEND kept ${source})
        endif()
      endforeach()
      # A source a folder and its subfolder both add is listed twice.
      list(REMOVE_DUPLICATES batched)
      list(LENGTH batched count)
      if(count LESS 2)
        continue()
      endif()

      set(index 0)
      set(lines "")
      set(written "")
      set(batch_dir ${CMAKE_BINARY_DIR}/generated/unity/${target})
      foreach(path IN LISTS batched)
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
        string(APPEND lines "#include \"${name}\"\n")
        math(EXPR index "${index} + 1")
        math(EXPR room "${index} % ${VISTREL_UNITY_BATCH_SIZE}")
        if(room EQUAL 0 OR index EQUAL count)
          list(LENGTH written number)
          set(batch ${batch_dir}/batch_${number}.cpp)
          # Written only when it changes, so that a new configure run
          # recompiles nothing.
          file(WRITE ${batch}.new "// Generated by cmake/UnityBuild.cmake.\n${lines}")
          configure_file(${batch}.new ${batch} COPYONLY)
          list(APPEND written ${batch})
          set(lines "")
        endif()
      endforeach()
      # Batches an earlier configure run wrote beyond today's last go.
      file(GLOB old ${batch_dir}/batch_*.cpp)
      list(REMOVE_ITEM old ${written})
      if(old)
        file(REMOVE ${old})
      endif()
      set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${written})
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC takes a class defined in an included source for one defined in
        # a header, and warns that it holds a type of the anonymous
        # namespace; in a batch that is what every source does. Sources
        # compiled alone (every other build) keep the warning.
        set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vistrel_batch_sources)
endif()
