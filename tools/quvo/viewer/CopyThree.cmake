# Copies three.js's module build and the orbit controls from an npm install of three into
# the viewer's asset folder: cmake -DTHREE=node_modules/three -DOUT=dir -P CopyThree.cmake
foreach(name three.module.js three.core.js)
  if(EXISTS ${THREE}/build/${name})
    file(COPY ${THREE}/build/${name} DESTINATION ${OUT})
  endif()
endforeach()
if(NOT EXISTS ${OUT}/three.module.js)
  message(FATAL_ERROR "npm did not install three.js into ${THREE}")
endif()
file(COPY ${THREE}/examples/jsm/controls/OrbitControls.js DESTINATION ${OUT})
# The page loads modules by path, without an import map (its security policy allows no
# inline script): the controls import three.js from beside them.
file(READ ${OUT}/OrbitControls.js controls)
string(REPLACE "from 'three';" "from './three.module.js';" controls "${controls}")
file(WRITE ${OUT}/OrbitControls.js "${controls}")
