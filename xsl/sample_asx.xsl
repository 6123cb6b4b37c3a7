<?xml version="1.0" encoding="UTF-8"?>
<!-- The playlist "_video.asx": one entry per scene, playing the capture from the scene's start. -->
<!--
  Input: the catalogue index "_video.xml". Output: "_video.asx" inside the
  catalogue folder, so the video is one folder up. Each entry starts at its
  scene's media time and lasts until the next scene (the last one to the end).
  The reference is percent-encoded and the entry titles are ASCII, so players read
  the list whatever character set they assume.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:str="http://exslt.org/strings"
    exclude-result-prefixes="str">

  <xsl:output method="xml" omit-xml-declaration="yes"/>

  <!-- The video file's own name, given by the page writer; without it, media plus ".avi". -->
  <xsl:param name="videofile" select="concat(substring-after(/thumbnails/prop/media, '../'), '.avi')"/>

  <xsl:variable name="prop" select="/thumbnails/prop"/>
  <!-- The video lies beside the catalogue folder; its name percent-encoded (UTF-8). -->
  <xsl:variable name="video" select="concat('../', str:encode-uri($videofile, true()))"/>

  <xsl:template match="/">
    <ASX VERSION="3.0">
      <TITLE><xsl:value-of select="$prop/folder"/></TITLE>
      <xsl:text>&#10;</xsl:text>
      <xsl:apply-templates select="thumbnails/clips/clip"/>
    </ASX>
  </xsl:template>

  <xsl:template match="clip">
    <xsl:variable name="start" select="number(mediatime)"/>
    <xsl:variable name="next" select="following-sibling::clip[1]"/>
    <ENTRY>
      <TITLE>
        <xsl:value-of select="concat('Scene ', position(), ' - ',
                                     date/@year, '-', date/@month, '-', date/@day, ' ',
                                     time/@hour, ':', time/@minute, ':', time/@second,
                                     ' (TC ', timecode, ')')"/>
      </TITLE>
      <REF HREF="{$video}"/>
      <STARTTIME>
        <xsl:attribute name="VALUE">
          <xsl:call-template name="clock"><xsl:with-param name="ms" select="$start"/></xsl:call-template>
        </xsl:attribute>
      </STARTTIME>
      <xsl:if test="$next">
        <DURATION>
          <xsl:attribute name="VALUE">
            <xsl:call-template name="clock">
              <xsl:with-param name="ms" select="number($next/mediatime) - $start"/>
            </xsl:call-template>
          </xsl:attribute>
        </DURATION>
      </xsl:if>
    </ENTRY>
    <xsl:text>&#10;</xsl:text>
  </xsl:template>

  <!-- Milliseconds as hh:mm:ss.fff. -->
  <xsl:template name="clock">
    <xsl:param name="ms"/>
    <xsl:value-of select="concat(format-number(floor($ms div 3600000), '00'), ':',
                                 format-number(floor($ms mod 3600000 div 60000), '00'), ':',
                                 format-number($ms mod 60000 div 1000, '00.000'))"/>
  </xsl:template>

</xsl:stylesheet>
