# Copies the .sql files of SRC into DST; a missing SRC leaves DST empty.
if(EXISTS ${SRC})
	file(GLOB files ${SRC}/*.sql)
	if(files)
		file(COPY ${files} DESTINATION ${DST})
	endif()
endif()
