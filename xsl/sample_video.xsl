<?xml version="1.0" encoding="UTF-8"?>
<!-- The playback page "_video.htm": each scene with its position, timecode and thumbnails, and links to play it. -->
<!--
  Input: the catalogue index "_video.xml". Output: "_video.htm" inside the
  catalogue folder, so images are in "./_images" and the video one folder up.
  Browsers do not play DV, so the links hand the capture and the
  playlist to the system's player. Every element that is not empty in HTML is
  given content (the page is written as XML).
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:str="http://exslt.org/strings"
    exclude-result-prefixes="str">

  <xsl:output method="xml" omit-xml-declaration="yes"/>

  <!-- The video file's own name, given by the page writer; without it, media plus ".avi". -->
  <xsl:param name="videofile" select="concat(substring-after(/thumbnails/prop/media, '../'), '.avi')"/>

  <xsl:variable name="prop" select="/thumbnails/prop"/>
  <xsl:variable name="images" select="concat('./', str:encode-uri($prop/imagefolder, true()), '/')"/>
  <xsl:variable name="name" select="str:encode-uri(substring-after($prop/media, '../'), true())"/>
  <xsl:variable name="video" select="concat('../', str:encode-uri($videofile, true()))"/>

  <xsl:template match="/">
    <html lang="ja">
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS"/>
        <meta http-equiv="Content-Language" content="ja"/>
        <meta name="viewport" content="width=device-width, initial-scale=1"/>
        <title>シーン一覧 - <xsl:value-of select="$prop/folder"/></title>
        <style type="text/css">
          body { background: #222233; color: #eeeeff; font-family: sans-serif; margin: 1em; }
          a { color: #aaccff; }
          h1 { font-size: 1.3em; }
          .scene { border-top: 1px solid #555566; padding: 0.6em 0; }
          .scene h2 { font-size: 1em; margin: 0 0 0.3em 0; }
          .scene img { margin: 0 2px 2px 0; vertical-align: top; }
          .note { font-size: small; color: #9999aa; }
        </style>
      </head>
      <xsl:text>&#10;</xsl:text>
      <body>
        <h1>シーン一覧 : <xsl:value-of select="$prop/folder"/></h1>
        <p>
          <a href="{$video}">ビデオを再生</a> |
          <a href="./_video.asx">プレイリストを再生</a> |
          <a href="../{$name}.htm">サムネール一覧へ</a>
        </p>
        <xsl:text>&#10;</xsl:text>
        <p class="note">プレイリストは各シーンの先頭から再生します (お使いのプレーヤーで開いてください)。</p>
        <xsl:apply-templates select="thumbnails/clips/clip"/>
        <xsl:if test="not(thumbnails/clips/clip)">
          <p>シーンがありません。</p>
        </xsl:if>
      <xsl:text>&#10;</xsl:text>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="clip">
    <xsl:variable name="ms" select="number(mediatime)"/>
    <div class="scene" id="scene{position()}">
      <h2>
        <xsl:value-of select="concat('シーン ', position(), ' : ',
                                     floor($ms div 3600000), ':',
                                     format-number(floor($ms mod 3600000 div 60000), '00'), ':',
                                     format-number(floor($ms mod 60000 div 1000), '00'),
                                     ' [TC ', timecode, '] ',
                                     date/@year, '年', date/@month, '月', date/@day, '日 ',
                                     time/@hour, '時', time/@minute, '分', time/@second, '秒 撮影')"/>
      </h2>
      <p>
        <xsl:for-each select="images/image">
          <img src="{$images}{.}.{$prop/extension}" alt="{.}ms" title="{.}ms"
               width="{$prop/size/@width}" height="{$prop/size/@height}"/>
        </xsl:for-each>
        <xsl:if test="not(images/image)">(サムネールなし)</xsl:if>
      </p>
    </div>
    <xsl:text>&#10;</xsl:text>
  </xsl:template>

</xsl:stylesheet>
