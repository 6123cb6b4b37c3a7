<?xml version="1.0" encoding="UTF-8"?>
<!-- The main page with playback: the scene list with timecodes, thumbnails, and links to play the capture and the playlist. -->
<!--
  Input: the catalogue index "_video.xml". Output: the page beside the video file.
  Browsers do not play DV, so playback goes to the system's player: the
  capture itself, and the playlist "_video.asx" (one entry per scene, starting at
  the scene). The page is written as XML, so every element that is not empty in
  HTML is given content.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:str="http://exslt.org/strings"
    exclude-result-prefixes="str">

  <xsl:output method="xml" omit-xml-declaration="yes"/>

  <!-- The video file's own name, given by the page writer; without it, media plus ".avi". -->
  <xsl:param name="videofile" select="concat(substring-after(/thumbnails/prop/media, '../'), '.avi')"/>

  <xsl:variable name="prop" select="/thumbnails/prop"/>
  <xsl:variable name="folder" select="str:encode-uri($prop/folder, true())"/>
  <xsl:variable name="images"
      select="concat('./', $folder, '/', str:encode-uri($prop/imagefolder, true()), '/')"/>
  <!-- The page lies beside the video. -->
  <xsl:variable name="video" select="concat('./', str:encode-uri($videofile, true()))"/>

  <xsl:template match="/">
    <html lang="ja">
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS"/>
        <meta http-equiv="Content-Language" content="ja"/>
        <meta name="viewport" content="width=device-width, initial-scale=1"/>
        <title>サムネール一覧 - <xsl:value-of select="$prop/folder"/></title>
        <style type="text/css">
          body { background: #ddddee; font-family: sans-serif; margin: 1em; }
          h1 { font-size: 1.3em; }
          .play a { display: inline-block; margin: 0 0.6em 0.4em 0; padding: 0.3em 0.8em;
                    background: #445588; color: #ffffff; text-decoration: none; }
          table { border-collapse: collapse; background: #ffffff; }
          th, td { border: 1px solid #aaaabb; padding: 0.3em 0.5em; vertical-align: top;
                   text-align: left; }
          th { background: #ccccdd; }
          /* The scene's facts stay on one line each; the thumbnails wrap in what is left. */
          th, td { white-space: nowrap; }
          td.shots { white-space: normal; }
          td.shots img { margin: 0 2px 2px 0; }
          .note { font-size: small; color: #555566; }
        </style>
      </head>
      <xsl:text>&#10;</xsl:text>
      <body>
        <h1>サムネール一覧 : <xsl:value-of select="$prop/folder"/></h1>
        <p class="play">
          <a href="{$video}">ビデオを再生</a>
          <a href="./{$folder}/_video.asx">プレイリスト (シーン毎)</a>
          <a href="./{$folder}/_video.htm">シーン一覧</a>
        </p>
        <xsl:text>&#10;</xsl:text>
        <p class="note">DV形式のAVIファイルはブラウザでは再生できません。リンクからお使いのプレーヤーで開いてください。</p>
        <xsl:choose>
          <xsl:when test="thumbnails/clips/clip">
            <table>
              <xsl:text>&#10;</xsl:text>
              <tr>
                <th>No.</th><th>開始位置</th><th>タイムコード</th><th>撮影日時</th><th>サムネール</th>
              </tr>
              <xsl:text>&#10;</xsl:text>
              <xsl:apply-templates select="thumbnails/clips/clip"/>
            </table>
          </xsl:when>
          <xsl:otherwise>
            <p>シーンがありません。</p>
          </xsl:otherwise>
        </xsl:choose>
      <xsl:text>&#10;</xsl:text>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="clip">
    <xsl:variable name="n" select="position()"/>
    <tr>
      <td><a href="./{$folder}/_video.htm#scene{$n}"><xsl:value-of select="$n"/></a></td>
      <td><xsl:call-template name="position"/></td>
      <td><xsl:value-of select="timecode"/></td>
      <td>
        <xsl:value-of select="concat(date/@year, '年', date/@month, '月', date/@day, '日 ',
                                     time/@hour, '時', time/@minute, '分', time/@second, '秒')"/>
      </td>
      <td class="shots">
        <xsl:for-each select="images/image">
          <img src="{$images}{.}.{$prop/extension}" alt="{.}ms" title="{.}ms"
               width="{$prop/size/@width}" height="{$prop/size/@height}"/>
        </xsl:for-each>
        <xsl:if test="not(images/image)">-</xsl:if>
      </td>
    </tr>
    <xsl:text>&#10;</xsl:text>
  </xsl:template>

  <!-- The scene's start in the file as h:mm:ss. -->
  <xsl:template name="position">
    <xsl:variable name="ms" select="number(mediatime)"/>
    <xsl:value-of select="concat(floor($ms div 3600000), ':',
                                 format-number(floor($ms mod 3600000 div 60000), '00'), ':',
                                 format-number(floor($ms mod 60000 div 1000), '00'))"/>
  </xsl:template>

</xsl:stylesheet>
