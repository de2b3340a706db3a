#' Methods for proportional-hazards fits with a log-concave baseline
#'
#' Printing, summaries, coefficients, their covariance and confidence
#' intervals, log-likelihood, number of observations and formula of a fit returned by
#' [lcph()]. `print` and `summary` follow [survival::coxph()]: a table of the
#' coefficients with their hazard ratios `exp(coef)`, standard errors and
#' Wald tests, and in the summary the hazard ratios with confidence
#' intervals.
#'
#' The likelihood-ratio test compares the fit with the log-concave fit of
#' the same observations without covariates in the same baseline family
#' (the fit's starting point; `loglik_null` in [lcph()]). [stats::AIC()] and
#' [stats::BIC()] work through `logLik`, whose `df` counts the coefficients
#' and the knots of the baseline.
#'
#' @param x,object a fit returned by [lcph()] (for `print.summary.lcph`, its
#'   summary).
#' @param conf.int level of the confidence intervals in the summary.
#' @param parm coefficients for `confint`: names or positions; all by
#'   default.
#' @param level confidence level.
#' @param digits number of significant digits to print.
#' @param signif.stars show significance stars in the coefficient table.
#' @param ... not used.
#' @return `print` returns its argument invisibly; `summary` an object of
#'   class `summary.lcph`, which holds, under coxph's names, `coefficients`
#'   (the coefficient table), `conf.int` (hazard ratios with their
#'   intervals), `n`, `nevent` (observations not right-censored), `loglik`
#'   (without and with covariates), and `logtest` and `waldtest`, each a
#'   vector of `test` (the statistic), `df` and `pvalue`; `coef` the named coefficients; `vcov` their
#'   covariance matrix (`NA` where the observed information was not positive
#'   definite); `confint` a matrix of Wald intervals with one row per
#'   coefficient; `logLik` a `logLik` object; `nobs` the number of
#'   observations; `formula` the model formula (without the attributes of
#'   its terms).
#' @examples
#' fit <- lcph(Surv(left, right, type = "interval2") ~ treatment,
#'             data = cosmesis)
#' print(fit)
#' summary(fit)
#' coef(fit)
#' vcov(fit)
#' confint(fit)
#' logLik(fit)
#' AIC(fit)
#' nobs(fit)
#' @name lcph-methods
#' @importFrom stats coef vcov confint
NULL

#' @rdname lcph-methods
#' @export
coef.lcph <- function(object, ...) object$coefficients

#' @rdname lcph-methods
#' @export
vcov.lcph <- function(object, ...) {
  v <- object$var
  dimnames(v) <- list(names(object$coefficients), names(object$coefficients))
  v
}

# The names that `parm` of a confint method selects among `nm`: all of them
# when NULL, else by position or by name; `plural` and `singular` name the
# quantities in the errors.
resolve_parm <- function(parm, nm, plural, singular) {
  if (is.null(parm)) return(nm)
  if (is.numeric(parm)) {
    if (anyNA(parm) || any(parm < 1 | parm > length(nm))) {
      stop("`parm` must index the ", length(nm), " ", plural, call. = FALSE)
    }
    return(nm[parm])
  }
  if (!is.character(parm) || !all(parm %in% nm)) {
    stop("`parm` names no ", singular, ": ",
         paste(setdiff(as.character(parm), nm), collapse = ", "), call. = FALSE)
  }
  parm
}

#' @rdname lcph-methods
#' @export
confint.lcph <- function(object, parm, level = 0.95, ...) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1) {
    stop("`level` must be one number strictly between 0 and 1", call. = FALSE)
  }
  cf <- coef(object)
  nm <- names(cf)
  parm <- resolve_parm(if (missing(parm)) NULL else parm, nm, "coefficients", "coefficient")
  a <- (1 - level) / 2
  pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3L), "%")
  se <- sqrt(diag(vcov(object)))[parm]
  z <- stats::qnorm(1 - a)
  ci <- cbind(cf[parm] - z * se, cf[parm] + z * se)
  dimnames(ci) <- list(parm, pct)
  ci
}

#' @rdname lcph-methods
#' @export
logLik.lcph <- function(object, ...) {
  structure(object$loglik,
            df = sum(!is.na(object$coefficients)) + length(object$baseline$knots),
            nobs = object$n, class = "logLik")
}

#' @rdname lcph-methods
#' @export
nobs.lcph <- function(object, ...) object$n

#' @rdname lcph-methods
#' @importFrom stats formula
#' @export
formula.lcph <- function(x, ...) stats::formula(x$terms)

#' @rdname lcph-methods
#' @param probs,na.rm not used: `quantile`, `median` and `mean` of an lcph
#'   fit are errors, since the fit describes one distribution for each
#'   covariate value; the message names the functions that give them
#'   ([predict.lcph()] with `type = "quantile"`, [fitted.lcph()],
#'   [qlc()] with `newdata`).
#' @export
quantile.lcph <- function(x, probs, ...) stop_no_single_distribution("quantile")

#' @rdname lcph-methods
#' @export
median.lcph <- function(x, na.rm = FALSE, ...) stop_no_single_distribution("median")

#' @rdname lcph-methods
#' @export
mean.lcph <- function(x, ...) stop_no_single_distribution("mean")

# The summaries of one distribution (lcfit's quantile, median and mean) have
# no single answer for a proportional-hazards fit: without this the default
# methods return list(NULL) or a message about missing values.
stop_no_single_distribution <- function(what) {
  stop(what, "() of an lcph fit: the fit has one survival distribution per covariate value, ",
       "not one; predict(fit, newdata, type = \"quantile\", p = ...) gives the quantiles ",
       "of the rows of `newdata` (p = 0.5 the medians), fitted(fit, type = \"median\") the ",
       "medians of the observations, and qlc(p, fit, newdata = ) and the other lc-distribution ",
       "functions describe one subject's distribution", call. = FALSE)
}

# Coefficient table as in coxph: coef, exp(coef), se(coef), z, p.
coef_table <- function(object) {
  cf <- object$coefficients
  se <- sqrt(diag(object$var))
  z <- cf / se
  tab <- cbind(cf, exp(cf), se, z, 2 * stats::pnorm(-abs(z)))
  dimnames(tab) <- list(names(cf), c("coef", "exp(coef)", "se(coef)", "z", "Pr(>|z|)"))
  tab
}

# The likelihood-ratio statistic compares two maxima; a fit that stopped
# short of its own maximum gives no test, whatever the figure says.
unconverged_test_note <- function(converged) {
  if (isFALSE(converged)) " (the fit did not converge: not a test)" else ""
}

lr_test <- function(object) {
  k <- sum(!is.na(object$coefficients))
  stat <- 2 * (object$loglik - object$loglik_null)
  c(test = stat, df = k, pvalue = stats::pchisq(stat, k, lower.tail = FALSE))
}

# Counts of the kinds of observations.
observation_counts <- function(y) {
  exact <- y$left == y$right
  right <- !exact & y$right == Inf
  left <- !exact & !right & y$left == 0
  c(exact = sum(exact), interval = sum(!exact & !right & !left),
    "left-censored" = sum(left), "right-censored" = sum(right))
}

# The observation counts, and, as in coxph, the rows that na.action left out.
count_text <- function(y, na_action = NULL) {
  counts <- observation_counts(y)
  counts <- counts[counts > 0]
  omitted <- if (length(na_action)) stats::naprint(na_action) else ""
  paste0("n = ", nrow(y), " (", paste(counts, names(counts), collapse = ", "), ")",
         if (nzchar(omitted)) paste0("\n  (", omitted, ")"))
}

#' @rdname lcph-methods
#' @export
print.lcph <- function(x, digits = max(3L, getOption("digits") - 3L),
                       signif.stars = FALSE, ...) {
  cat("Proportional-hazards fit with a log-concave baseline\n")
  if (!is.null(x$call)) cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  if (length(x$coefficients)) {
    stats::printCoefmat(coef_table(x), digits = digits, signif.stars = signif.stars,
                        P.values = TRUE, has.Pvalue = TRUE)
    lr <- lr_test(x)
    cat("\nLikelihood ratio test = ", format(round(lr[["test"]], 2L)), " on ",
        lr[["df"]], " df, p = ", format.pval(lr[["pvalue"]], digits = digits),
        unconverged_test_note(x$converged), "\n", sep = "")
  } else {
    cat("No covariates: baseline only.\n")
  }
  cat(count_text(x$y, x$na.action), "\n", sep = "")
  cat("Log-likelihood: ", format(x$loglik, digits = digits + 3L), "\n", sep = "")
  cat(convergence_text(x))
  if (isTRUE(x$no_maximum)) cat(no_maximum_note(x$y))
  if (identical(x$top_family, "restricted")) cat(restricted_top_note(x$top_basis))
  invisible(x)
}

# The line of print() and summary() for a fit whose baseline ends at the
# largest time with its coefficients restricted there (see ?lcph).
restricted_top_note <- function(basis) {
  free <- if (is.null(basis)) 0L else ncol(basis)
  paste0("Baseline ends at the largest time, an exact event: coefficients restricted to ",
         "multiplier 1 there (", free, " of ", if (is.null(basis)) 0L else nrow(basis),
         " directions free; covariance 0 off them), higher than a tail beyond it (see ?lcph)\n")
}

#' @rdname lcph-methods
#' @export
summary.lcph <- function(object, conf.int = 0.95, ...) {
  if (!is.numeric(conf.int) || length(conf.int) != 1L || is.na(conf.int) ||
      conf.int <= 0 || conf.int >= 1) {
    stop("`conf.int` must be one number strictly between 0 and 1", call. = FALSE)
  }
  cf <- object$coefficients
  k <- length(cf)
  tab <- coef_table(object)
  ci <- if (k) exp(confint(object, level = conf.int)) else matrix(numeric(), 0L, 2L)
  hr <- cbind(exp(cf), exp(-cf), ci)
  a <- format(conf.int, digits = 2L)
  dimnames(hr) <- list(names(cf), c("exp(coef)", "exp(-coef)", paste0("lower ", sub("^0", "", a)),
                                    paste0("upper ", sub("^0", "", a))))
  est <- !is.na(cf)
  # (A restricted fit's covariance is singular: no Wald test.)
  restricted <- identical(object$top_family, "restricted")
  wald <- if (any(est) && !restricted && all(is.finite(object$var[est, est]))) {
    stat <- drop(crossprod(cf[est], solve(object$var[est, est, drop = FALSE], cf[est])))
    c(test = stat, df = sum(est), pvalue = stats::pchisq(stat, sum(est), lower.tail = FALSE))
  }
  d <- object$dist
  structure(list(
    call = object$call,
    n = object$n,
    nevent = sum(object$y$right < Inf),
    counts = observation_counts(object$y),
    y = object$y,
    na.action = object$na.action,
    coefficients = tab,
    conf.int = hr,
    loglik = c(null = object$loglik_null, fit = object$loglik),
    logtest = if (k) lr_test(object),
    waldtest = wald,
    knots = length(object$baseline$knots),
    tail = object$baseline$tail,
    median = lcdist_quantile(d, 0.5),
    moveKnots = object$moveKnots,
    grid_size = object$grid_size,
    no_maximum = isTRUE(object$no_maximum),
    top_family = object$top_family,
    top_basis = object$top_basis,
    convergence = object[c("converged", "iterations", "status", "engine", "max_gain",
                           "grad_norm")]
  ), class = "summary.lcph")
}

#' @rdname lcph-methods
#' @export
print.summary.lcph <- function(x, digits = max(3L, getOption("digits") - 3L),
                               signif.stars = getOption("show.signif.stars"), ...) {
  cat("Proportional-hazards fit with a log-concave baseline\n")
  if (!is.null(x$call)) cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("  ", count_text(x$y, x$na.action), "\n\n", sep = "")
  if (nrow(x$coefficients)) {
    stats::printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars,
                        P.values = TRUE, has.Pvalue = TRUE)
    cat("\n")
    print(x$conf.int, digits = digits)
    cat("\n")
  } else {
    cat("No covariates: baseline only.\n\n")
  }
  cat("Log-likelihood: ", format(x$loglik[["fit"]], digits = digits + 3L),
      " (without covariates: ", format(x$loglik[["null"]], digits = digits + 3L), ")\n",
      sep = "")
  if (!is.null(x$logtest)) {
    cat("Likelihood ratio test = ", format(round(x$logtest[["test"]], 2L)), " on ",
        x$logtest[["df"]], " df,   p = ",
        format.pval(x$logtest[["pvalue"]], digits = digits),
        unconverged_test_note(x$convergence$converged), "\n", sep = "")
  }
  if (!is.null(x$waldtest)) {
    cat("Wald test            = ", format(round(x$waldtest[["test"]], 2L)), " on ",
        x$waldtest[["df"]], " df,   p = ",
        format.pval(x$waldtest[["pvalue"]], digits = digits), "\n", sep = "")
  }
  where <- if (is.null(x$grid_size) || is.na(x$grid_size)) {
    " placed freely"
  } else {
    paste0(" on a grid of ", x$grid_size, " points", if (x$moveKnots) " (free points moved)")
  }
  cat("\nBaseline: log-concave, ", n_text(x$knots, "knot"), where, "; median ",
      format(x$median, digits = digits), "\n", sep = "")
  if (!is.null(x$tail)) {
    cat("Right tail: exponential, rate ", format(x$tail$rate, digits = digits),
        ", mass ", format(x$tail$mass, digits = digits), "\n", sep = "")
  }
  if (!is.null(x$convergence)) cat(convergence_text(x$convergence))
  if (isTRUE(x$no_maximum)) cat(no_maximum_note(x$y))
  if (identical(x$top_family, "restricted")) cat(restricted_top_note(x$top_basis))
  invisible(x)
}
